# Wraps CMake. `make run` and `make test` first install what is missing.
BUILD   ?= build
SAN     ?= build-san
FUZZB   ?= build-fuzz
JOBS    ?= $(shell nproc)
WERROR  := $(if $(CI),ON,OFF)
SAMPLE  ?= samples/rings8.tim
FUZZ_SECONDS ?= 60

.PHONY: all build deps run test test-san fuzz bench clean

all: build

build:
	@[ -f $(BUILD)/CMakeCache.txt ] || cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DQIVO_WERROR=$(WERROR)
	cmake --build $(BUILD) -j $(JOBS)

deps:
	scripts/install-deps

run: deps build
	$(BUILD)/qivo $(SAMPLE)

test: deps build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench: build
	scripts/install-deps bench
	$(BUILD)/bench/bench_decode
	scripts/bench-peers $(BUILD)

clean:
	rm -rf $(BUILD) $(SAN) $(FUZZB)

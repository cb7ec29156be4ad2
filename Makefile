# Wraps CMake. `make run` and `make test` first install what is missing.
BUILD   ?= build
SAN     ?= build-san
FUZZB   ?= build-fuzz
JOBS    ?= $(shell nproc)
WERROR  := $(if $(CI),ON,OFF)
SAMPLE  ?= samples/rings8.tim
PREFIX  ?= /usr/local
FUZZ_SECONDS ?= 60
# The real TIMs bench_pack measures density on, and that the single-picture and PNG comparisons
# add when the folder is there (read at run time, never part of the tree).
REAL_TIMS ?= ../shared/real-tims
# Leak reports from the X and SDL libraries are not ours to mend.
SAN_ENV := ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

.PHONY: all build deps run test test-unit san-build test-san fuzz fuzz-build bench install package clean

all: build

build:
	@[ -f $(BUILD)/CMakeCache.txt ] || cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DQIVO_WERROR=$(WERROR)
	cmake --build $(BUILD) -j $(JOBS)

deps:
	scripts/install-deps

run: deps build
	$(BUILD)/qivo $(SAMPLE)

# Every test: the release build, the same suite under the sanitizers, and a short fuzz run.
# The two trees build side by side and the fuzzers (one core each) run beside all of it; their
# summary comes last (all of their log when they failed).
test: deps
	@fuzz=; if command -v clang++ >/dev/null; then mkdir -p $(FUZZB); \
	    $(MAKE) --no-print-directory fuzz >$(FUZZB)/make-fuzz.log 2>&1 & fuzz=$$!; \
	else echo "clang++ not found: fuzzing skipped"; fi; \
	rc=0; $(MAKE) -j2 --output-sync=target build san-build && \
	    $(MAKE) test-unit && $(MAKE) test-san || rc=1; \
	if [ -n "$$fuzz" ]; then \
	    if wait $$fuzz; then sed -n '/^fuzz_[a-z0-9_]*:$$/,$$p' $(FUZZB)/make-fuzz.log; \
	    else rc=1; cat $(FUZZB)/make-fuzz.log; fi; fi; exit $$rc

test-unit: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# clang builds the sanitized tree in a fraction of g++'s time; g++ does when clang is missing.
SAN_CC := $(if $(shell command -v clang++),CC=clang CXX=clang++)

san-build:
	@[ -f $(SAN)/CMakeCache.txt ] || $(SAN_CC) cmake -S . -B $(SAN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQIVO_SANITIZE=ON -DQIVO_WERROR=$(WERROR)
	cmake --build $(SAN) -j $(JOBS)

test-san: san-build
	cd $(SAN) && env $(SAN_ENV) ctest --output-on-failure -j $(JOBS)

# Every fuzz target fuzz_T has a seed maker mkcorpus_T; they run side by side for FUZZ_SECONDS.
FUZZ_TARGETS := tim png scan state pal iso

fuzz-build:
	@[ -f $(FUZZB)/CMakeCache.txt ] || CC=clang CXX=clang++ cmake -S . -B $(FUZZB) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQIVO_FUZZ=ON -DQIVO_TESTS=OFF
	@# Configured again, so that a target added since the tree was made has its rules.
	@cmake $(FUZZB) >/dev/null
	cmake --build $(FUZZB) -j $(JOBS) --target $(foreach t,$(FUZZ_TARGETS),fuzz_$(t) mkcorpus_$(t))

# A crash leaves its input in build-fuzz/ and fails the run. The harnesses work in folders of
# their own, so every path here is absolute.
fuzz: fuzz-build
	@for t in $(FUZZ_TARGETS); do \
	    mkdir -p $(FUZZB)/seed-$$t $(FUZZB)/corpus-$$t && $(FUZZB)/fuzz/mkcorpus_$$t $(FUZZB)/seed-$$t || exit 1; \
	    $(FUZZB)/fuzz/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) -max_len=4096 -timeout=10 \
	        -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix=$(CURDIR)/$(FUZZB)/$$t- \
	        $(CURDIR)/$(FUZZB)/corpus-$$t $(CURDIR)/$(FUZZB)/seed-$$t 2>$(FUZZB)/fuzz-$$t.log & pids="$$pids $$!"; \
	done; \
	rc=0; for p in $$pids; do wait $$p || rc=1; done; \
	for t in $(FUZZ_TARGETS); do echo "fuzz_$$t:"; \
	    grep -E '^(stat::|INFO: seed corpus)|DONE|ERROR|SUMMARY' $(FUZZB)/fuzz-$$t.log; done; exit $$rc

bench: build
	scripts/install-deps bench
	$(BUILD)/bench/bench_decode
	$(BUILD)/bench/bench_export
	$(BUILD)/bench/bench_terminal
	$(BUILD)/bench/bench_vram
	$(BUILD)/bench/bench_pngwrite
	$(BUILD)/bench/bench_cd
	$(BUILD)/bench/bench_pack $(REAL_TIMS)
	@for s in bench/peers-*.sh; do bash "$$s" $(BUILD) $(wildcard $(REAL_TIMS)) || exit 1; done
	/usr/bin/python3 bench/pages.py $(BUILD)

# The programs into $(DESTDIR)$(PREFIX)/bin, their manual pages into share/man/man1.
install: build
	DESTDIR=$(DESTDIR) cmake --install $(BUILD) --prefix $(PREFIX)

# A Debian package of the same files under /usr, written into $(BUILD)/.
package: build
	cd $(BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD) $(SAN) $(FUZZB)

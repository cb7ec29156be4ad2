// One read of arbitrary bytes as a save state, both parts, with the readers' promises checked
// (a part of its exact size or a one-line reason, never both), then every TIM the bytes hold
// matched against a VRAM (the state's, or random words with the bytes laid over them), with the
// matcher's promises checked. Shared by the state fuzz target and its replay tool.
#pragma once
#include <cstddef>
#include <cstdint>

void state_harness_run(const uint8_t* data, size_t size);

// One whole run on arbitrary bytes: reader, decoders, the viewer on the headless monitor and
// the exports, with every global reset first. Shared by the fuzz target and the replay tool.
#pragma once
#include <cstddef>
#include <cstdint>

// Sets the process up once: console and keyboard on /dev/null, headless monitor, a private
// working folder for the exports.
void harness_init(void);
void harness_run(const uint8_t* data, size_t size);

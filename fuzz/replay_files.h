// What the replay tools share: every file named, and every file in the folders named, through a
// harness, so saved inputs stay ordinary tests.
#pragma once
#include <cstddef>
#include <cstdint>

// Runs run over each input; returns how many ran.
size_t replay_files(int argc, char** argv, void (*run)(const uint8_t* data, size_t size));

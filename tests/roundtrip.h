// What a loop TIM -> PNG -> TIM must give back, worked out from the TIM's bytes alone: the file
// itself, byte for byte (with its bytes after the pixel block up to the text chunk's bound);
// with png2tim --normalise its normal form. Shared by the round-trip test and the checker that
// counts exact loops over folders of TIMs.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class loop_alpha { lossless, opaque };

// Empty when the file's blocks are not whole (or it is no TIM of modes 0-3): no promise then.
std::optional<std::vector<uint8_t>> roundtrip_expected(const std::vector<uint8_t>& tim);
// The normal form: block lengths 12 + 2 x w x h, flag bits 4-31 clear, the spare bytes that
// end a 24-bit row zero, nothing after the pixel block. With opaque, the words that pass
// through the PNG's colours lose STP except black, which becomes 0x8000 (what a loop without
// the chunk's records gives).
std::optional<std::vector<uint8_t>> roundtrip_normalised(const std::vector<uint8_t>& tim,
                                                         loop_alpha alpha);

// One loop through the built programs in folder work: tim2png [--alpha MODE] then png2tim.
// Returns the TIM that came back, or empty with *why set.
std::optional<std::vector<uint8_t>>
roundtrip_run(const std::string& bin_dir, const std::string& tim_path,
              const std::string& alpha_mode, const std::string& work, std::string* why,
              const std::vector<std::string>& png2tim_args = {});

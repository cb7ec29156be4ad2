// What a tool may write over: never one of its inputs (the same file by device and inode,
// however it is spelt), never an existing file of another kind, never a file it wrote already
// in this run. Each tool says the refusal in its own words.
#pragma once
#include "io/pngwrite.h"
#include "tim/layout.h"

#include <cstdint>
#include <set>
#include <string>
#include <sys/types.h>
#include <utility>

enum tool_refusal {
    OUT_FREE,       // missing, or a file of the same kind: write it
    OUT_INPUT,      // one of the inputs
    OUT_WRITTEN,    // written already in this run, for another input
    OUT_FOLDER,     // a folder stands there
    OUT_NOT_A_FILE, // a device, a FIFO, a socket
    OUT_OTHER_KIND, // a file that does not begin with the kind's signature
};

// The first bytes of the kinds the tools write.
inline const std::string OUT_KIND_TIM(1, static_cast<char>(TIM_ID));
inline const std::string OUT_KIND_PNG(reinterpret_cast<const char*>(PNG_SIGNATURE),
                                      sizeof PNG_SIGNATURE);

class tool_outputs {
  public:
    // signature: the first bytes every file of the kind begins with.
    explicit tool_outputs(std::string signature) : signature_(std::move(signature))
    {
    }
    // A file that must never be written over (a missing one is remembered by nothing).
    void input(const std::string& name);
    tool_refusal check(const std::string& out) const;
    // out was written: a second output of the same name in this run is refused.
    void wrote(const std::string& out);

  private:
    std::string signature_;
    std::set<std::pair<dev_t, ino_t>> inputs_;
    std::set<std::pair<dev_t, ino_t>> written_;
};

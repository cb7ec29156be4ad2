// See outputs.h.
#include "outputs.h"

#include <cstdio>
#include <sys/stat.h>

namespace {

// Decides whether an output path may be written, knowing files by device and inode. Inputs must be
// registered before check is asked, and wrote called once the file exists, since both remember
// only what stat finds at that moment.
bool begins_with(const std::string& path, const std::string& signature)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    std::string head(signature.size(), '\0');
    bool same = std::fread(head.data(), 1, head.size(), f) == head.size() && head == signature;
    std::fclose(f);
    return same;
}

} // namespace

void tool_outputs::input(const std::string& name)
{
    struct stat st;
    if (stat(name.c_str(), &st) == 0)
        inputs_.insert({st.st_dev, st.st_ino});
}

tool_refusal tool_outputs::check(const std::string& out) const
{
    // stat follows symbolic links, so a link to an input is refused as the input. The signature is
    // compared last, so only regular files are opened.
    struct stat st;
    bool exists = stat(out.c_str(), &st) == 0;
    if (exists && inputs_.count({st.st_dev, st.st_ino}))
        return OUT_INPUT;
    // A file written in this run exists: its device and inode name it however it is spelt.
    if (exists && written_.count({st.st_dev, st.st_ino}))
        return OUT_WRITTEN;
    if (!exists)
        return OUT_FREE;
    if (S_ISDIR(st.st_mode))
        return OUT_FOLDER;
    if (!S_ISREG(st.st_mode))
        return OUT_NOT_A_FILE;
    return begins_with(out, signature_) ? OUT_FREE : OUT_OTHER_KIND;
}

void tool_outputs::wrote(const std::string& out)
{
    struct stat st;
    if (stat(out.c_str(), &st) == 0)
        written_.insert({st.st_dev, st.st_ino});
}

// Disc images as file systems: the ISO 9660 tree timscan --list reads, checked against the
// listings isoinfo, iso-info and xorriso give of images genisoimage, xorriso and vcdimager make
// (as plain .iso, raw 2352-byte Mode 1 and Mode 2 sectors, through a pipe); hand-made trees
// that loop, point past the volume, claim huge sizes or nest without end; finds named by the
// disc file that holds them, -x names from the tree and timpatch back through them; SYSTEM.CNF
// and the texture-pack names.
#include "cdbuild.h"
#include "helpers.h"
#include "tim/iso9660.h"
#include "tim/layout.h"
#include "tim/record.h"
#include "tim/texpack.h"
#include "tim/writer.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <xxhash.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Standard output of a shell command, and its status.
std::string sh(const std::string& cmd, int* status = nullptr)
{
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
        out.append(buf, n);
    int rc = pclose(p);
    if (status)
        *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

// A program the test needs; missing, the test fails and says which package brings it.
#define NEED(prog, pkg)                                                                            \
    do {                                                                                           \
        if (std::system("command -v " prog " >/dev/null 2>&1") != 0)                               \
            FAIL() << prog " is not installed (Debian package " pkg ", scripts/install-deps)";     \
    } while (0)

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void put_text(const std::string& path, const std::string& text)
{
    fs::create_directories(fs::path(path).parent_path());
    write_file(path, std::vector<uint8_t>(text.begin(), text.end()));
}

struct listed {
    uint64_t lba, size;
    bool operator==(const listed&) const = default;
};
using listing = std::map<std::string, listed>; // path -> first LBA, size of all extents

std::ostream& operator<<(std::ostream& o, const listing& l)
{
    for (const auto& [p, e] : l)
        o << p << " " << e.lba << " " << e.size << "\n";
    return o;
}

std::string upper(std::string s)
{
    for (char& c : s)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// A primary name as a path part: ";1" and the dot of a name without extension dropped.
std::string plain_name(std::string n)
{
    size_t semi = n.rfind(';');
    if (semi != std::string::npos)
        n.resize(semi);
    if (!n.empty() && n.back() == '.')
        n.pop_back();
    return n;
}

// Adds an extent: a second one of a path adds its size (a file of many extents).
void add(listing& l, const std::string& path, uint64_t lba, uint64_t size)
{
    auto [it, fresh] = l.try_emplace(path, listed{lba, size});
    if (!fresh)
        it->second.size += size;
}

listing isoinfo_files(const std::string& img)
{
    listing l;
    std::istringstream in(sh("isoinfo -l -i '" + img + "' 2>/dev/null"));
    std::regex dir_re("^Directory listing of (.*)$");
    std::regex ent_re(R"(^(.)\S*\s+\d+\s+\d+\s+\d+\s+(\d+)\s+.*\[\s*(\d+)\s+\d+\]\s+(.*?)\s*$)");
    std::string dir, line;
    std::smatch m;
    while (std::getline(in, line)) {
        if (std::regex_match(line, m, dir_re))
            dir = m[1];
        else if (std::regex_match(line, m, ent_re) && m[1] == "-")
            add(l, dir + plain_name(m[4]), std::stoull(m[3]), std::stoull(m[2]));
    }
    return l;
}

// iso-info writes names in lower case: the paths come back upper-cased. With XA attributes
// ("----1xrxrxr", "---2-xrxrxr") it says the form, and gives a Form 2 file's size as its
// sectors of 2324 bytes, the recorded size in brackets.
listing isoinfo_cdio_files(const std::string& img, std::map<std::string, int>* forms = nullptr)
{
    listing l;
    std::istringstream in(sh("iso-info --no-joliet --no-rock-ridge -l '" + img + "' 2>/dev/null"));
    std::regex dir_re("^(/.*):$");
    std::regex ent_re(R"(^\s+(\S+)\s.*\[LSN\s+(\d+)\]\s+(\d+)(?:\s+\(\s*(\d+)\))?)"
                      R"(\s+\S+ \S+ \S+ \S+\s+(.*?)\s*$)");
    std::string dir, line;
    std::smatch m;
    while (std::getline(in, line)) {
        if (std::regex_match(line, m, dir_re)) {
            dir = m[1];
        } else if (std::regex_match(line, m, ent_re) && m[1].str()[0] == '-') {
            std::string path = upper(dir + plain_name(m[5]));
            add(l, path, std::stoull(m[2]), std::stoull(m[4].matched ? m[4] : m[3]));
            if (forms && m[1].str().size() > 4)
                (*forms)[path] = m[1].str()[3] == '2' ? 2 : 1;
        }
    }
    return l;
}

listing xorriso_files(const std::string& img)
{
    listing l;
    std::istringstream in(sh("xorriso -abort_on NEVER -rockridge off -indev '" + img +
                             "' -find / -type f -exec report_lba -- 2>/dev/null"));
    // One line per extent (xt 0, 1 ...), each with the whole file's size.
    std::regex re(R"(^File data lba:\s*(\d+)\s*,\s*(\d+)\s*,\s*\d+\s*,\s*(\d+)\s*,\s*'(.*)'\s*$)");
    std::string line;
    std::smatch m;
    while (std::getline(in, line))
        if (std::regex_match(line, m, re) && m[1] == "0")
            l[plain_name(m[4])] = {std::stoull(m[2]), std::stoull(m[3])};
    return l;
}

struct run_out {
    run_result r;
    std::string err;
};

run_out tool(const std::string& name, const std::vector<std::string>& args, const temp_dir& dir,
             const std::string& stdin_path = "/dev/null")
{
    std::vector<std::string> argv{bin("tools/" + name)};
    argv.insert(argv.end(), args.begin(), args.end());
    run_out o{run_program(argv, {}, stdin_path, 60, dir.path, dir.file("stderr")), ""};
    o.err = slurp(dir.file("stderr"));
    return o;
}

// The same through a pipe (cat FILE | tool ARGS): no size, no second pass.
run_out piped(const std::string& name, const std::vector<std::string>& args, const temp_dir& dir,
              const std::string& file)
{
    std::string cmd = "cat '" + file + "' | '" + bin("tools/" + name) + "'";
    for (const std::string& a : args)
        cmd += " '" + a + "'";
    run_out o{
        run_program({"/bin/sh", "-c", cmd}, {}, "/dev/null", 60, dir.path, dir.file("stderr")), ""};
    o.err = slurp(dir.file("stderr"));
    return o;
}

std::vector<json> json_lines(const std::string& out)
{
    std::vector<json> v;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        v.push_back(json::parse(line));
    return v;
}

// timscan --list --json: the files, and the forms by path.
listing timscan_files(const std::vector<json>& recs, std::map<std::string, int>* forms = nullptr)
{
    listing l;
    for (const json& j : recs)
        if (j["record"] == "file") {
            l[j["path"]] = {j["lba"], j["size"]};
            if (forms)
                (*forms)[j["path"]] = j["form"];
        }
    return l;
}

// The user bytes of a 2048-byte image as raw sectors of a kind, LBA i for its sector i.
std::vector<uint8_t> as_raw(const std::vector<uint8_t>& iso, CdKind kind,
                            CdFormat f = CdFormat::raw2352)
{
    CdBuilder b;
    b.add(kind, iso);
    return b.image(f);
}

// The tree the tests build: nested folders, long and 8.3 names, empty files, a folder whose
// records take several sectors, files with TIMs at known places.
void make_tree(const std::string& root)
{
    put_text(root + "/SYSTEM.CNF",
             "BOOT = cdrom:\\SLUS_005.94;1\r\nTCB = 4\r\nSTACK = 801FFFF0\r\n");
    put_text(root + "/SLUS_005.94", std::string(3000, 'x'));
    put_text(root + "/A/B/C/D/DEEP.TXT", "deep");
    put_text(root + "/A/EMPTY.DAT", "");
    put_text(root + "/EMPTY", "");
    put_text(root + "/A_RATHER_LONG_FILE_NAME_30.BIN", std::string(5000, 'l'));
    for (int i = 0; i < 150; i++)
        put_text(root + "/MANY/FILE" + std::to_string(i) + ".TXT", std::to_string(i));
}

} // namespace

TEST(SystemCnf, BootLineGivesBootAndSerial)
{
    struct row {
        const char* text;
        bool has;
        const char* boot;
        const char* serial;
    } rows[] = {
        {"BOOT = cdrom:\\SLUS_005.94;1\r\nTCB = 4\r\n",     true,  "SLUS_005.94",  "SLUS-00594"},
        {"boot=cdrom:\\scps_100.01;1\n",                    true,  "scps_100.01",  "SCPS-10001"},
        {"TCB = 4\nBOOT\t=\tcdrom:\\EXE\\MAIN.EXE;1 arg\n", true,  "EXE/MAIN.EXE", ""          },
        {"BOOT2 = cdrom0:\\SLUS_200.62;1\n",                false, "",             ""          },
        {"BOOT = cdrom:\\SLUS_05.94;1\n",                   true,  "SLUS_05.94",   ""          },
        {"no boot line here",                               false, "",             ""          },
        {"",                                                false, "",             ""          },
    };
    for (const row& r : rows) {
        std::string boot, serial;
        EXPECT_EQ(iso_parse_system_cnf(r.text, &boot, &serial), r.has) << r.text;
        if (r.has) {
            EXPECT_EQ(boot, r.boot) << r.text;
            EXPECT_EQ(serial, r.serial) << r.text;
        }
    }
}

// genisoimage and xorriso images: timscan --list agrees with isoinfo, iso-info and xorriso, as
// a .iso, as raw Mode 1 and Mode 2 Form 1 sectors and through a pipe; the last file ends at
// the volume's last sector.
TEST(Iso9660, ListingsMatchIsoinfoIsoInfoAndXorriso)
{
    NEED("genisoimage", "genisoimage");
    NEED("xorriso", "xorriso");
    NEED("isoinfo", "genisoimage");
    NEED("iso-info", "libcdio-utils");
    temp_dir t;
    make_tree(t.file("src"));
    struct maker {
        const char* name;
        std::string cmd;
    } makers[] = {
        {"genisoimage", "genisoimage -quiet -l -no-pad -V GAME -o g.iso src"                          },
        {"xorriso",     "xorriso -as mkisofs --norock -l -no-pad -V GAME -o g.iso src >/dev/null 2>&1"},
    };
    for (const maker& mk : makers) {
        fs::remove(t.file("g.iso"));
        int st = 0;
        sh("cd '" + t.path + "' && " + mk.cmd + " 2>/dev/null", &st);
        ASSERT_EQ(st, 0) << mk.name << " failed";
        std::vector<uint8_t> iso = read_file(t.file("g.iso"));
        listing want = isoinfo_files(t.file("g.iso"));
        ASSERT_GE(want.size(), 150u) << mk.name;
        ASSERT_TRUE(want.count("/A_RATHER_LONG_FILE_NAME_30.BIN")) << want;
        ASSERT_TRUE(want.count("/A/B/C/D/DEEP.TXT")) << want;
        listing cdio = isoinfo_cdio_files(t.file("g.iso"));
        EXPECT_EQ(cdio.size(), want.size()) << mk.name;
        for (const auto& [p, e] : want)
            EXPECT_EQ(cdio[upper(p)], e) << mk.name << " " << p;
        // xorriso gives no extent for empty files: the others are compared.
        for (const auto& [p, e] : xorriso_files(t.file("g.iso")))
            EXPECT_EQ(want[p], e) << mk.name << " xorriso " << p;

        write_file(t.file("m1.bin"), as_raw(iso, CdKind::mode1));
        write_file(t.file("m2.bin"), as_raw(iso, CdKind::mode2_form1, CdFormat::raw2448));
        for (const char* img : {"g.iso", "m1.bin", "m2.bin"}) {
            run_out o = tool("timscan", {"--list", "--json", img}, t);
            ASSERT_EQ(o.r.status, 0) << mk.name << " " << img << ": " << o.err;
            EXPECT_EQ(o.err, "") << mk.name << " " << img;
            std::vector<json> recs = json_lines(o.r.out);
            EXPECT_EQ(timscan_files(recs), want) << mk.name << " " << img;
            EXPECT_EQ(recs.back()["volume"], "GAME");
            EXPECT_EQ(recs.back()["serial"], "SLUS-00594");
            EXPECT_EQ(recs.back()["boot"], "SLUS_005.94");
            // Through a pipe: the same listing, read in one pass.
            run_out p = piped("timscan", {"--list", "--json", "-"}, t, t.file(img));
            std::string files = o.r.out.substr(0, o.r.out.rfind("{\"record\":\"summary\""));
            EXPECT_EQ(p.r.out.substr(0, files.size()), files) << mk.name << " " << img << " piped";
        }
        // The file whose extent ends last ends at the volume's last sector.
        uint64_t volume = uint64_t(iso.size()) / ISO_SECTOR_BYTES, last = 0;
        for (const auto& [p, e] : want)
            last = std::max(last, e.lba + (e.size + 2047) / 2048);
        EXPECT_EQ(last, volume) << mk.name << ": no file at the last sector";
        run_out o = tool("timscan", {"--list", "g.iso"}, t);
        EXPECT_NE(o.r.out.find("g.iso: /A/B/C/D/DEEP.TXT, LBA " +
                               std::to_string(want["/A/B/C/D/DEEP.TXT"].lba) +
                               ", 4 bytes, Form 1\n"),
                  std::string::npos)
            << o.r.out;
        EXPECT_NE(o.r.out.find("g.iso: ISO 9660 volume \"GAME\", " + std::to_string(want.size()) +
                               " files, serial SLUS-00594, boot SLUS_005.94\n"),
                  std::string::npos)
            << o.r.out;
    }
}

// A Video CD: its MPEG file is Form 2 (listed as such, its sectors never scanned), its data
// file Form 1; iso-info reads the same tree.
TEST(Iso9660, VideoCdFormTwoFilesListedAndSkipped)
{
    NEED("vcdimager", "vcdimager");
    NEED("iso-info", "libcdio-utils");
    temp_dir t;
    tim_image tim;
    tim.flags = 2;
    tim.w_units = 8, tim.h = 4;
    tim.data = cd_pattern(64, 9);
    std::vector<uint8_t> data(3000, 0);
    std::vector<uint8_t> enc = tim_encode(tim);
    std::copy(enc.begin(), enc.end(), data.begin() + 1000);
    write_file(t.file("v.mpg"), cd_tiny_mpeg());
    write_file(t.file("data.dat"), data);
    int st = 0;
    sh("cd '" + t.path +
           "' && vcdimager -q -t vcd2 --add-file=data.dat,DATA/TEX.DAT -c v.cue -b v.bin v.mpg "
           ">/dev/null 2>&1",
       &st);
    ASSERT_EQ(st, 0) << "vcdimager failed";
    // iso-info reads 2048-byte images: the user bytes at +24 of every sector, sector i at LBA i.
    std::vector<uint8_t> raw = read_file(t.file("v.bin")), iso;
    for (size_t o = 0; o + CD_RAW_BYTES <= raw.size(); o += CD_RAW_BYTES)
        iso.insert(iso.end(), raw.begin() + long(o) + 24, raw.begin() + long(o) + 24 + 2048);
    write_file(t.file("v.iso"), iso);
    std::map<std::string, int> want_forms;
    listing want = isoinfo_cdio_files(t.file("v.iso"), &want_forms);
    ASSERT_TRUE(want.count("/DATA/TEX.DAT")) << want;
    ASSERT_EQ(want_forms["/MPEGAV/AVSEQ01.DAT"], 2);
    run_out o = tool("timscan", {"--list", "--json", "v.bin"}, t);
    ASSERT_EQ(o.r.status, 0) << o.err;
    std::map<std::string, int> forms;
    listing got = timscan_files(json_lines(o.r.out), &forms);
    listing up;
    for (const auto& [p, e] : got)
        up[upper(p)] = e;
    EXPECT_EQ(up, want);
    for (const auto& [p, f] : forms)
        EXPECT_EQ(f, want_forms[upper(p)]) << p;
    EXPECT_EQ(forms["/MPEGAV/AVSEQ01.DAT"], 2) << o.r.out;
    EXPECT_EQ(o.err, "");
    o = tool("timscan", {"--json", "v.bin"}, t);
    std::vector<json> recs = json_lines(o.r.out);
    ASSERT_EQ(recs.size(), 2u) << o.r.out;
    EXPECT_EQ(
        recs[0]["disc_file"],
        json({
            {"path",   "/DATA/TEX.DAT"          },
            {"offset", 1000                     },
            {"lba",    want["/DATA/TEX.DAT"].lba}
    }));
}

namespace {

// A hand-made volume: sectors of 2048 bytes, a primary descriptor and directories of the
// records asked for.
struct hand_rec {
    std::string name; // "\x00" and "\x01" for . and ..
    uint32_t lba, size;
    uint8_t flags = 0;
};
struct hand_iso {
    std::vector<uint8_t> bytes;
    explicit hand_iso(uint32_t sectors, uint32_t volume_sectors = 0, uint32_t root = 20,
                      uint32_t root_size = 2048)
        : bytes(size_t(sectors) * ISO_SECTOR_BYTES, 0)
    {
        uint8_t* p = at(16);
        p[0] = 1;
        std::memcpy(p + 1, "CD001", 5);
        p[6] = 1;
        std::memset(p + 8, ' ', 64);
        std::memcpy(p + 40, "HAND", 4);
        le32(p + 80, volume_sectors ? volume_sectors : sectors);
        p[128] = 0x00, p[129] = 0x08;
        record(p + 156, {"\x00", root, root_size, ISO_FLAG_DIRECTORY});
        uint8_t* e = at(17);
        e[0] = 255;
        std::memcpy(e + 1, "CD001", 5);
    }
    // What stricter readers want besides: the volume set and sequence, the file structure
    // version, and path tables (at l and l + 1) that name the root alone.
    void complete(uint32_t l, uint32_t root = 20)
    {
        uint8_t* p = at(16);
        p[120] = 1, p[123] = 1, p[124] = 1, p[127] = 1;
        le32(p + 132, 10);
        p[140] = uint8_t(l);
        p[151] = uint8_t(l + 1);
        p[881] = 1;
        const uint8_t lpt[] = {1, 0, uint8_t(root), 0, 0, 0, 1, 0, 0, 0};
        const uint8_t mpt[] = {1, 0, 0, 0, 0, uint8_t(root), 0, 1, 0, 0};
        std::memcpy(at(l), lpt, sizeof lpt);
        std::memcpy(at(l + 1), mpt, sizeof mpt);
    }
    uint8_t* at(uint32_t lba)
    {
        return bytes.data() + size_t(lba) * ISO_SECTOR_BYTES;
    }
    static void le32(uint8_t* p, uint32_t v)
    {
        for (int i = 0; i < 4; i++)
            p[i] = uint8_t(v >> (8 * i)), p[7 - i] = uint8_t(v >> (8 * i));
    }
    static size_t record(uint8_t* p, const hand_rec& r)
    {
        size_t n = 33 + r.name.size() + (r.name.size() % 2 == 0 ? 1 : 0);
        p[0] = uint8_t(n);
        le32(p + 2, r.lba);
        le32(p + 10, r.size);
        p[25] = r.flags;
        p[32] = uint8_t(r.name.size());
        std::memcpy(p + 33, r.name.data(), r.name.size());
        return n;
    }
    // A directory at lba: ".", "..", then the records, in sectors as they fill.
    void dir(uint32_t lba, uint32_t parent, const std::vector<hand_rec>& recs, uint32_t size = 2048)
    {
        std::vector<hand_rec> all{
            {std::string(1, '\0'), lba,    size, ISO_FLAG_DIRECTORY},
            {std::string(1, '\1'), parent, 2048, ISO_FLAG_DIRECTORY}
        };
        all.insert(all.end(), recs.begin(), recs.end());
        size_t pos = 0;
        uint32_t s = lba;
        for (const hand_rec& r : all) {
            size_t n = 33 + r.name.size() + (r.name.size() % 2 == 0 ? 1 : 0);
            if (pos + n > ISO_SECTOR_BYTES)
                s++, pos = 0;
            pos += record(at(s) + pos, r);
        }
    }
};

listing volume_files(const iso_volume& v)
{
    listing l;
    for (const iso_file& f : v.files)
        l[f.path] = {f.lba(), f.size};
    return l;
}

iso_volume read_tree(const std::vector<uint8_t>& img)
{
    return iso_read_tree([&]() { return std::make_unique<CdReader>(img.data(), img.size()); });
}

} // namespace

// A file of three extents (the multi-extent flag on the first two records) reads as one file of
// their sizes, as xorriso reports its extents; empty files, and a folder whose records fill
// sectors, as isoinfo lists them.
TEST(Iso9660, FileOfManyExtentsAndLargeFolder)
{
    NEED("isoinfo", "genisoimage");
    NEED("xorriso", "xorriso");
    hand_iso h(60);
    std::vector<hand_rec> root{
        {"BIG.BIN;1", 30, 4096,     ISO_FLAG_MULTI_EXTENT},
        {"BIG.BIN;1", 32, 2048,     ISO_FLAG_MULTI_EXTENT},
        {"BIG.BIN;1", 40, 100,      0                    },
        {"EMPTY.;1",  0,  0,        0                    },
        {"LOTS",      21, 3 * 2048, ISO_FLAG_DIRECTORY   },
    };
    h.dir(20, 20, root);
    std::vector<hand_rec> lots;
    for (int i = 0; i < 120; i++) {
        char name[32];
        std::snprintf(name, sizeof name, "F%d.TXT;1", i);
        lots.push_back({name, uint32_t(45 + i % 10), 7, 0});
    }
    h.dir(21, 20, lots, 3 * 2048);
    h.complete(58);
    temp_dir t;
    write_file(t.file("h.iso"), h.bytes);
    listing want = isoinfo_files(t.file("h.iso"));
    ASSERT_EQ(want.size(), 122u) << want;
    listing x = xorriso_files(t.file("h.iso"));
    ASSERT_EQ(x["/BIG.BIN"], (listed{30, 4096 + 2048 + 100})) << x;
    want["/BIG.BIN"] = x["/BIG.BIN"]; // isoinfo lists a file's last extent only
    iso_volume v = read_tree(h.bytes);
    EXPECT_EQ(volume_files(v), want);
    EXPECT_EQ(v.problem, "");
    // Bytes of the file by their offset, across the extents.
    iso_index idx(v);
    struct probe {
        int64_t lba;
        uint32_t off;
        std::optional<uint64_t> file_off;
    } probes[] = {
        {30, 0,   0   },
        {31, 5,   2053},
        {32, 0,   4096},
        {40, 99,  6243},
        {40, 100, {}  },
        {33, 0,   {}  },
    };
    for (const probe& p : probes) {
        auto at = idx.at(p.lba, p.off);
        EXPECT_EQ(at ? std::optional<uint64_t>(at->offset) : std::nullopt, p.file_off)
            << p.lba << "+" << p.off;
    }
    iso_byte b;
    ASSERT_TRUE(iso_file_byte(v.files[0], 4097, &b));
    EXPECT_EQ(b.lba, 32);
    EXPECT_EQ(b.off, 1u);
    EXPECT_FALSE(iso_file_byte(v.files[0], 6244, &b));
}

// Trees made to hurt: each reads at once, names what it can and says what it left in one line.
TEST(Iso9660, HostileTreesNameWhatTheyCan)
{
    // clang-format 14 cannot align a table of lambdas.
    // clang-format off
    struct row {
        const char* name;
        std::function<void(hand_iso&)> make;
        const char* problem; // a part of the line
    } rows[] = {
        {"a folder that holds the root",
         [](hand_iso& h) {
             h.dir(20, 20, {{"OK.TXT;1", 30, 5}, {"LOOP", 20, 2048, ISO_FLAG_DIRECTORY}});
         },
         "1 directory met twice"},
        {"two folders that hold each other",
         [](hand_iso& h) {
             h.dir(20, 20, {{"OK.TXT;1", 30, 5}, {"A", 21, 2048, ISO_FLAG_DIRECTORY}});
             h.dir(21, 20, {{"B", 22, 2048, ISO_FLAG_DIRECTORY}});
             h.dir(22, 21, {{"A", 21, 2048, ISO_FLAG_DIRECTORY}});
         },
         "1 directory met twice"},
        {"records past the volume",
         [](hand_iso& h) {
             h.dir(20, 20,
                   {{"OK.TXT;1", 30, 5},
                    {"FAR.BIN;1", 4000000000u, 10},
                    {"FARDIR", 700, 2048, ISO_FLAG_DIRECTORY}});
         },
         "1 record points past the volume"},
        {"a folder of 4 GiB",
         [](hand_iso& h) {
             h.dir(20, 20, {{"OK.TXT;1", 30, 5}, {"HUGE", 21, 0xFFFFF000u, ISO_FLAG_DIRECTORY}});
         },
         "past the volume"},
        {"folders nested 60 deep",
         [](hand_iso& h) {
             h.dir(20, 20, {{"OK.TXT;1", 30, 5}, {"D", 21, 2048, ISO_FLAG_DIRECTORY}});
             for (uint32_t i = 21; i < 81; i++)
                 h.dir(i, i - 1, {{"D", i + 1, 2048, ISO_FLAG_DIRECTORY}});
         },
         "too deep"},
        {"a record longer than its sector",
         [](hand_iso& h) {
             // After ".", ".." and OK.TXT (110 bytes): a record whose name runs past it.
             h.dir(20, 20, {{"OK.TXT;1", 30, 5}});
             h.at(20)[110] = 40;
             h.at(20)[110 + 32] = 200;
         },
         "broken record"},
    };
    // clang-format on
    temp_dir t;
    for (const row& r : rows) {
        hand_iso h(100);
        r.make(h);
        iso_volume v = read_tree(h.bytes);
        EXPECT_TRUE(v.found) << r.name;
        listing l = volume_files(v);
        EXPECT_EQ(l["/OK.TXT"], (listed{30, 5})) << r.name << "\n" << l;
        EXPECT_NE(v.problem.find(r.problem), std::string::npos) << r.name << ": " << v.problem;
        // timscan: the listing, and the one line, whether read whole or through a pipe.
        write_file(t.file("h.iso"), h.bytes);
        for (const char* in : {"h.iso", "-"}) {
            run_out o = in == std::string("-")
                            ? piped("timscan", {"--list", "-"}, t, t.file("h.iso"))
                            : tool("timscan", {"--list", "h.iso"}, t);
            EXPECT_EQ(o.r.status, 0) << r.name << ": " << o.err;
            EXPECT_NE(o.r.out.find(": /OK.TXT, LBA 30, 5 bytes, Form 1\n"), std::string::npos)
                << r.name << "\n"
                << o.r.out;
            EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << r.name << ": " << o.err;
            EXPECT_NE(o.err.find(r.problem), std::string::npos) << r.name << ": " << o.err;
        }
    }
}

// A directory that lies before its parent is read by a second pass of a file; a pipe reads one
// pass and says what it could not reach.
TEST(Iso9660, DirectoryBehindItsParentNeedsASecondPass)
{
    hand_iso h(60, 0, 40);
    h.dir(40, 40,
          {
              {"TOP.TXT;1", 50,   5                 },
              { "EARLY",         18, 2048, ISO_FLAG_DIRECTORY}
    });
    h.dir(18, 40,
          {
              {"IN.TXT;1", 51, 6}
    });
    iso_volume v = read_tree(h.bytes);
    EXPECT_EQ(volume_files(v), (listing{
                                   {"/EARLY/IN.TXT", {51, 6}},
                                   {"/TOP.TXT",      {50, 5}}
    }));
    EXPECT_EQ(v.problem, "");
    temp_dir t;
    write_file(t.file("h.iso"), h.bytes);
    run_out o = piped("timscan", {"--list", "-"}, t, t.file("h.iso"));
    EXPECT_EQ(o.r.status, 0);
    EXPECT_NE(o.r.out.find("/TOP.TXT"), std::string::npos) << o.r.out;
    EXPECT_NE(o.err.find("1 directory sector not read"), std::string::npos) << o.err;
}

namespace {

std::vector<uint8_t> tim_15(uint16_t w, uint16_t h, uint8_t seed, uint16_t x = 0, uint16_t y = 0)
{
    tim_image t;
    t.flags = 2;
    t.pic_dx = x, t.pic_dy = y, t.w_units = w, t.h = h;
    t.data = cd_pattern(size_t(w) * h * 2, seed);
    return tim_encode(t);
}

} // namespace

// Every find says the disc file that holds it and its offset there, or that it is in none;
// one that runs past its file's end has crosses-file; -x writes the disc's tree and timpatch
// takes those names (and --file) back, in a .iso and a raw image alike.
TEST(Iso9660, FindsNamedByTheirDiscFiles)
{
    NEED("genisoimage", "genisoimage");
    temp_dir t;
    std::vector<uint8_t> a = tim_15(8, 4, 1), b = tim_15(6, 3, 2), c = tim_15(16, 16, 3);
    std::vector<uint8_t> tex(9000, 0), pack(100, 0);
    std::copy(a.begin(), a.end(), tex.begin() + 0x1388);
    std::copy(b.begin(), b.end(), tex.begin() + 8000);
    // CUT.BIN holds the start of a TIM only: the rest of it is what follows the file.
    std::vector<uint8_t> cut(c.begin(), c.begin() + 300);
    fs::create_directories(t.file("src/DATA"));
    write_file(t.file("src/DATA/TEX.BIN"), tex);
    write_file(t.file("src/DATA/TEX.TIM"), a);
    write_file(t.file("src/CUT.BIN"), cut);
    write_file(t.file("src/ZZZ.BIN"), cd_pattern(5000, 4));
    int st = 0;
    sh("cd '" + t.path + "' && genisoimage -quiet -no-pad -V NAMED -o n.iso src", &st);
    ASSERT_EQ(st, 0);
    std::vector<uint8_t> iso = read_file(t.file("n.iso"));
    // A TIM in the system area, in no file.
    std::copy(b.begin(), b.end(), iso.begin() + 100);
    write_file(t.file("n.iso"), iso);
    write_file(t.file("n.bin"), as_raw(iso, CdKind::mode2_form1));
    listing files = volume_files(read_tree(iso));
    for (const char* img : {"n.iso", "n.bin"}) {
        run_out o = tool("timscan", {"--json", img}, t);
        ASSERT_EQ(o.r.status, 0) << o.err;
        std::map<std::string, json> by; // "path+offset" -> the find
        for (const json& j : json_lines(o.r.out))
            if (j["record"] == "tim")
                by[j["disc_file"].is_null()
                       ? "none"
                       : j["disc_file"]["path"].get<std::string>() + "+" +
                             std::to_string(j["disc_file"]["offset"].get<uint64_t>())] = j;
        ASSERT_EQ(by.size(), 5u) << o.r.out;
        EXPECT_EQ(by["/DATA/TEX.BIN+5000"]["disc_file"]["lba"], files["/DATA/TEX.BIN"].lba + 2);
        EXPECT_EQ(by["/DATA/TEX.BIN+8000"]["disc_file"]["lba"], files["/DATA/TEX.BIN"].lba + 3);
        EXPECT_EQ(by["/DATA/TEX.TIM+0"]["problems"], json::array());
        EXPECT_EQ(by["/CUT.BIN+0"]["problems"], json::array({"crosses-file"}));
        EXPECT_EQ(by["none"]["offset"], std::string(img) == "n.iso" ? 100 : 124);
        // Through a pipe the tree is read in the scan's one pass: the same names.
        run_out pipe = piped("timscan", {"--json", "-"}, t, t.file(img));
        std::vector<json> pf = json_lines(pipe.r.out);
        ASSERT_EQ(pf.size(), 6u) << pipe.r.out << pipe.err;
        for (const json& j : pf)
            if (j["record"] == "tim") {
                json d = j["disc_file"];
                std::string key = d.is_null() ? "none"
                                              : d["path"].get<std::string>() + "+" +
                                                    std::to_string(d["offset"].get<uint64_t>());
                EXPECT_EQ(d, by[key]["disc_file"]) << key;
                EXPECT_EQ(j["problems"], by[key]["problems"]) << key;
            }
        std::string sum = o.r.out.substr(o.r.out.rfind("{\"record\":\"summary\""));
        json s = json::parse(sum);
        EXPECT_EQ(s["volume"], "NAMED");
        EXPECT_EQ(s["files"].size(), 4u);
        EXPECT_TRUE(s["serial"].is_null());

        run_out x = tool("timscan", {"-q", "-x", std::string("out-") + img, img}, t);
        ASSERT_EQ(x.r.status, 0) << x.err;
        std::string out = t.file(std::string("out-") + img);
        EXPECT_EQ(read_file(out + "/DATA/TEX.BIN_00001388.tim"), a);
        EXPECT_EQ(read_file(out + "/DATA/TEX.BIN_00001f40.tim"), b);
        EXPECT_EQ(read_file(out + "/DATA/TEX.TIM_00000000.tim"), a);
        EXPECT_TRUE(fs::exists(out + "/CUT.BIN_00000000.tim"));
        EXPECT_EQ(read_file(out + "/" + fs::path(img).stem().string() + "_" +
                            (std::string(img) == "n.iso" ? "00000064" : "0000007c") + ".tim"),
                  b);
        // Back unchanged, then one edited in the folder, one through --file.
        const std::string pimg = std::string("p-") + img;
        run_out p = tool("timpatch", {img, std::string("out-") + img, "-o", pimg}, t);
        EXPECT_EQ(p.r.status, 0) << p.err;
        EXPECT_NE(p.r.out.find(" 0 patched, 5 unchanged, 0 refused"), std::string::npos)
            << p.r.out << p.err;
        std::vector<uint8_t> a2 = a;
        a2[40] ^= 0xFF;
        write_file(out + "/DATA/TEX.BIN_00001388.tim", a2);
        fs::remove(out + "/DATA/TEX.BIN_00001f40.tim"); // given by --file instead
        write_file(t.file("b2.tim"), [&] {
            std::vector<uint8_t> v = b;
            v[30] ^= 0x55;
            return v;
        }());
        p = tool("timpatch",
                 {img, std::string("out-") + img, "--file", "/DATA/TEX.BIN", "--at", "8000",
                  "b2.tim", "-o", pimg},
                 t);
        EXPECT_EQ(p.r.status, 0) << p.err;
        run_out again = tool("timscan", {"-x", "again", pimg}, t);
        EXPECT_EQ(read_file(t.file("again/DATA/TEX.BIN_00001388.tim")), a2) << again.r.out;
        EXPECT_EQ(read_file(t.file("again/DATA/TEX.BIN_00001f40.tim")),
                  read_file(t.file("b2.tim")));
        fs::remove_all(t.file("again"));
        // Past the file's end, and a file the disc does not have.
        p = tool("timpatch",
                 {img, "--file", "/DATA/TEX.BIN", "--at", "8990", "b2.tim", "-o", "q.img"}, t);
        EXPECT_EQ(p.r.status, 1);
        EXPECT_NE(p.err.find("past the end of /DATA/TEX.BIN (9000 bytes); not patched"),
                  std::string::npos)
            << p.err;
        p = tool("timpatch", {img, "--file", "/NONE.BIN", "--at", "0", "b2.tim", "-o", "q.img"}, t);
        EXPECT_NE(p.err.find("no file /NONE.BIN on the disc; not patched"), std::string::npos)
            << p.err;
    }
}

// timvram --load DUMP --match names each TIM's disc file as timscan names the same find: the
// same words in the lines (", PATH at 0xOFFSET", ", in no disc file", [crosses-file]) and the
// same "disc_file" and "problems" in the records, for a .iso, raw sectors, a cue sheet and a
// pipe; the dump is timvram's own composition of some of timscan's -x files.
TEST(Iso9660, TimvramMatchNamesDiscFilesAsTimscan)
{
    NEED("genisoimage", "genisoimage");
    temp_dir t;
    std::vector<uint8_t> a = tim_15(8, 4, 1, 0), b = tim_15(6, 3, 2, 100),
                         c = tim_15(16, 16, 3, 200), d = tim_15(4, 2, 5, 300),
                         e = tim_15(5, 5, 6, 400);
    std::vector<uint8_t> tex(9000, 0);
    std::copy(a.begin(), a.end(), tex.begin() + 0x1388);
    std::copy(b.begin(), b.end(), tex.begin() + 8000);
    fs::create_directories(t.file("src/DATA"));
    write_file(t.file("src/DATA/TEX.BIN"), tex);
    write_file(t.file("src/CUT.BIN"), std::vector<uint8_t>(c.begin(), c.begin() + 300));
    write_file(t.file("src/TEX.TIM"), e);
    int st = 0;
    sh("cd '" + t.path + "' && genisoimage -quiet -no-pad -V MATCHED -o n.iso src", &st);
    ASSERT_EQ(st, 0);
    std::vector<uint8_t> iso = read_file(t.file("n.iso"));
    std::copy(d.begin(), d.end(), iso.begin() + 100); // in the system area: in no file
    write_file(t.file("n.iso"), iso);
    write_file(t.file("n.bin"), as_raw(iso, CdKind::mode2_form1));
    put_text(t.file("n.cue"), "FILE \"n.bin\" BINARY\n  TRACK 01 MODE2/2352\n"
                              "    INDEX 01 00:00:00\n");
    listing files = volume_files(read_tree(iso));

    // The VRAM holds a, c as found (its file's end crossed) and d; b and e are absent.
    ASSERT_EQ(tool("timscan", {"-q", "-x", "x", "n.iso"}, t).r.status, 0);
    run_out dump = tool("timvram",
                        {"--bin", "vram.bin", "x/DATA/TEX.BIN_00001388.tim",
                         "x/CUT.BIN_00000000.tim", "x/n_00000064.tim"},
                        t);
    ASSERT_EQ(dump.r.status, 0) << dump.r.out << dump.err;

    std::set<std::string> said; // the naming words of every line, over all inputs
    for (const char* img : {"n.iso", "n.bin", "n.cue", "-"}) {
        SCOPED_TRACE(img);
        bool pipe = img == std::string("-");
        auto run = [&](const std::string& prog, std::vector<std::string> args) {
            args.push_back(img);
            return pipe ? piped(prog, args, t, t.file("n.iso")) : tool(prog, args, t);
        };
        const std::vector<std::string> match{"--load", "vram.bin", "--match"};
        std::vector<std::string> match_json = match;
        match_json.push_back("--json");

        // Records: every find once, with timscan's disc_file and problems.
        run_out scan = run("timscan", {"--json"}), m = run("timvram", match_json);
        ASSERT_EQ(scan.r.status, 0) << scan.err;
        ASSERT_EQ(m.r.status, 0) << m.err;
        EXPECT_EQ(m.err, "");
        std::map<std::string, json> by_place; // "file+offset" -> timscan's record
        for (const json& j : json_lines(scan.r.out))
            if (j["record"] == "tim")
                by_place[j["file"].get<std::string>() + "+" + j["offset"].dump()] = j;
        ASSERT_EQ(by_place.size(), 5u) << scan.r.out;
        std::map<std::string, std::string> kinds; // disc path (or "none") -> match
        size_t records = 0;
        for (const json& j : json_lines(m.r.out)) {
            if (j["record"] != "match")
                continue;
            records++;
            std::string key = j["file"].get<std::string>() + "+" + j["offset"].dump();
            ASSERT_TRUE(by_place.count(key)) << key << "\n" << m.r.out;
            const json& s = by_place[key];
            EXPECT_EQ(j["disc_file"], s["disc_file"]) << key;
            EXPECT_EQ(j["problems"], s["problems"]) << key;
            EXPECT_EQ(j["sector"], s["sector"]) << key;
            std::string at = j["disc_file"].is_null() ? "none"
                                                      : j["disc_file"]["path"].get<std::string>() +
                                                            "+" + j["disc_file"]["offset"].dump();
            kinds[at] = j["match"];
            if (at == "/DATA/TEX.BIN+5000") {
                EXPECT_EQ(j["disc_file"]["lba"], files["/DATA/TEX.BIN"].lba + 2);
            }
        }
        EXPECT_EQ(records, 5u) << m.r.out;
        EXPECT_EQ(kinds, (std::map<std::string, std::string>{
                             {"none",               "in-place"},
                             {"/CUT.BIN+0",         "in-place"},
                             {"/DATA/TEX.BIN+5000", "in-place"},
                             {"/DATA/TEX.BIN+8000", "absent"  },
                             {"/TEX.TIM+0",         "absent"  }
        }));

        // Lines: timscan's line of the same find without its size, then the match.
        scan = run("timscan", {});
        m = run("timvram", match);
        ASSERT_EQ(m.r.status, 0) << m.err;
        std::map<std::string, std::string> want; // "file: 0xOFFSET" -> the line --match gives
        std::regex find_re(R"(^((.*: 0x[0-9a-f]{8}): .*), \d+ bytes(.*)$)");
        std::istringstream scan_lines(scan.r.out);
        for (std::string line; std::getline(scan_lines, line);)
            if (std::smatch f; std::regex_match(line, f, find_re))
                want[f[2]] = f[1].str() + f[3].str() + ": ";
        ASSERT_EQ(want.size(), 5u) << scan.r.out;
        std::istringstream match_lines(m.r.out);
        size_t lines = 0;
        for (std::string line; std::getline(match_lines, line);) {
            if (line.find(" TIMs: ") != std::string::npos) {
                EXPECT_EQ(line.substr(line.find(" TIMs: ")),
                          " TIMs: 3 in-place, 0 moved, 0 partial, 2 absent");
                continue;
            }
            lines++;
            std::string key = line.substr(0, line.find(": 0x") + 12);
            ASSERT_TRUE(want.count(key)) << line;
            EXPECT_EQ(line, want[key] + "in-place");
            std::string head = want[key].substr(0, want[key].size() - 2);
            size_t words = head.find(", in no disc file");
            if (words == std::string::npos)
                words = head.find(", /");
            ASSERT_NE(words, std::string::npos) << line;
            said.insert(head.substr(words));
        }
        EXPECT_EQ(lines, 3u) << m.r.out;
    }
    // Lest both tools lose the names alike: the words themselves.
    EXPECT_EQ(said,
              (std::set<std::string>{", in no disc file", ", /CUT.BIN at 0x00000000 [crosses-file]",
                                     ", /DATA/TEX.BIN at 0x00001388"}));
}

// A tree read in part: its files still named, and the one line timscan gives on standard
// error, from timvram too (the match ran: status 0).
TEST(Iso9660, TimvramMatchSaysWhatOfTheTreeItCouldNotRead)
{
    temp_dir t;
    std::vector<uint8_t> f = tim_15(4, 4, 7, 64, 32);
    hand_iso h(100);
    h.dir(20, 20,
          {
              {"OK.TIM;1", 30,   uint32_t(f.size())},
              { "FAR",       700, 2048, ISO_FLAG_DIRECTORY}
    });
    std::copy(f.begin(), f.end(), h.at(30));
    write_file(t.file("h.iso"), h.bytes);
    write_file(t.file("f.tim"), f);
    ASSERT_EQ(tool("timvram", {"--bin", "vram.bin", "f.tim"}, t).r.status, 0);
    for (const char* in : {"h.iso", "-"}) {
        SCOPED_TRACE(in);
        bool pipe = in == std::string("-");
        std::vector<std::string> args{"--load", "vram.bin", "--match", in};
        run_out m = pipe ? piped("timvram", args, t, t.file("h.iso")) : tool("timvram", args, t);
        run_out scan = pipe ? piped("timscan", {in}, t, t.file("h.iso")) : tool("timscan", {in}, t);
        EXPECT_EQ(m.r.status, 0) << m.err;
        EXPECT_EQ(m.r.out, std::string(in) + ": 0x0000f000: 15-bit 4 x 4, pixels at 64,32, " +
                               "/OK.TIM at 0x00000000: in-place\n" + in +
                               ": 1 TIM: 1 in-place, 0 moved, 0 partial, 0 absent\n");
        ASSERT_EQ(scan.err.rfind("timscan: ", 0), 0u) << scan.err;
        EXPECT_NE(scan.err.find("1 record points past the volume"), std::string::npos) << scan.err;
        EXPECT_EQ(m.err, "timvram: " + scan.err.substr(9));
    }
}

// The emulator's names, built here from their parts: vram-write of XXH3-128, texupload of
// XXH3-64 of the pixels and of each palette's words.
TEST(TexturePack, NamesOfEveryModeAndThePaletteRules)
{
    auto h64 = [](const uint8_t* p, size_t n) {
        char b[17];
        std::snprintf(b, sizeof b, "%016llX", static_cast<unsigned long long>(XXH3_64bits(p, n)));
        return std::string(b);
    };
    auto h128 = [](const uint8_t* p, size_t n) {
        XXH128_hash_t h = XXH3_128bits(p, n);
        char b[33];
        std::snprintf(b, sizeof b, "%016llX%016llX", static_cast<unsigned long long>(h.high64),
                      static_cast<unsigned long long>(h.low64));
        return std::string(b);
    };
    // 4-bit, 4 x 2 units, CLUT 40 x 2 at x 992: each row gives a full palette (16), a full one
    // that stops at VRAM's edge (x 1008: 16 words, to 1024), and 8 words past the edge (none).
    tim_image p4;
    p4.flags = 8 | 0;
    p4.clut_dx = 992, p4.clut_dy = 500, p4.clut_w = 40, p4.clut_h = 2;
    for (unsigned i = 0; i < 80; i++)
        p4.clut.push_back(uint16_t(i * 409 + 1));
    p4.pic_dx = 64, p4.w_units = 4, p4.h = 2;
    p4.data = cd_pattern(16, 5);
    std::vector<uint8_t> b4 = tim_encode(p4);
    tim_record r4 = tim_describe(b4.data(), b4.size());
    const uint8_t* px = b4.data() + r4.pixels.offset + 12;
    const uint8_t* cl = b4.data() + r4.clut->offset + 12;
    std::string s = h64(px, 16);
    std::vector<std::string> want{"vram-write-" + h128(px, 16)};
    for (unsigned row = 0; row < 2; row++)
        for (unsigned col : {0u, 16u}) {
            // x 1008 + 16 = 1024: full, up to the edge.
            want.push_back("texupload-P4-" + s + "-" + h64(cl + (row * 40 + col) * 2, 32) +
                           "-4x2-0-0-16x2-P0-15");
        }
    std::vector<texpack_name> got = texpack_names(b4.data(), b4.size(), r4);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); i++) {
        EXPECT_EQ(got[i].name, want[i]) << i;
        EXPECT_EQ(got[i].png, i > 0) << i;
    }
    // tim2png's palette numbers (16 entries each across the flat CLUT): 0, 1, then row 1
    // starts at entry 40, which begins no palette of its own.
    EXPECT_EQ(got[1].palette, 0u);
    EXPECT_EQ(got[2].palette, 1u);
    EXPECT_EQ(got[3].palette, std::nullopt);
    EXPECT_EQ(got[4].palette, std::nullopt);
    // A full palette crossing the edge: the hash of the words up to it, N those words.
    p4.clut_dx = 1016, p4.clut_w = 16, p4.clut_h = 1;
    p4.clut.resize(16);
    b4 = tim_encode(p4);
    r4 = tim_describe(b4.data(), b4.size());
    got = texpack_names(b4.data(), b4.size(), r4);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].name, "texupload-P4-" + s + "-" + h64(b4.data() + r4.clut->offset + 12, 16) +
                               "-4x2-0-0-16x2-P0-7");

    // 15-bit: two names, both with PNGs; wrapping past the bottom: never matching, no PNG.
    std::vector<uint8_t> b15 = tim_15(3, 2, 7);
    tim_record r15 = tim_describe(b15.data(), b15.size());
    const uint8_t* p15 = b15.data() + 20;
    got = texpack_names(b15.data(), b15.size(), r15);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].name, "vram-write-" + h128(p15, 12));
    EXPECT_EQ(got[1].name, "texupload-C16-" + h64(p15, 12) + "-3x2-0-0-3x2");
    EXPECT_TRUE(got[0].png && got[1].png && got[0].matches);
    b15 = tim_15(3, 2, 7, 0, 511);
    r15 = tim_describe(b15.data(), b15.size());
    for (const texpack_name& n : texpack_names(b15.data(), b15.size(), r15))
        EXPECT_TRUE(!n.png && !n.matches) << n.name;

    // 24-bit: the vram-write name only, no PNG.
    tim_image t24;
    t24.flags = 3, t24.w_units = 3, t24.h = 2;
    t24.data = cd_pattern(12, 8);
    std::vector<uint8_t> b24 = tim_encode(t24);
    tim_record r24 = tim_describe(b24.data(), b24.size());
    got = texpack_names(b24.data(), b24.size(), r24);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_FALSE(got[0].png);

    // The picture: 0x0000 transparent, STP on a colour 254, the 5-to-8 rule, low nibble left.
    tim_image c;
    c.flags = 8;
    c.clut_w = 16, c.clut_h = 1;
    c.clut = {0x0000, tim_entry(31, 0, 1), tim_entry(1, 2, 3, true), TIM_STP};
    c.clut.resize(16, 0x7FFF);
    c.w_units = 1, c.h = 1;
    c.data = {0x10, 0x32};
    std::vector<uint8_t> bc = tim_encode(c);
    tim_record rc = tim_describe(bc.data(), bc.size());
    got = texpack_names(bc.data(), bc.size(), rc);
    ASSERT_EQ(got.size(), 2u);
    std::vector<uint8_t> rgba;
    ASSERT_TRUE(texpack_rgba(bc.data(), bc.size(), rc, got[1], &rgba));
    EXPECT_EQ(rgba,
              (std::vector<uint8_t>{0, 0, 0, 0, 255, 0, 8, 255, 8, 16, 24, 254, 0, 0, 0, 255}));
}

// timscan --texture-pack over a disc: the PNGs in DIR/SERIAL/, each name once, the index; none
// for a TIM that crosses its file's end.
TEST(TexturePack, TimscanWritesThePackOfADisc)
{
    NEED("genisoimage", "genisoimage");
    temp_dir t;
    std::vector<uint8_t> a = tim_15(8, 4, 1);
    fs::create_directories(t.file("src"));
    put_text(t.file("src/SYSTEM.CNF"), "BOOT = cdrom:\\SCES_123.45;1\n");
    std::vector<uint8_t> two = a;
    two.insert(two.end(), 100, 0);
    two.insert(two.end(), a.begin(), a.end());
    write_file(t.file("src/TWO.BIN"), two);
    // A TIM across its file's end (CUT.BIN's data runs on into SYSTEM.CNF's): no names.
    std::vector<uint8_t> c = tim_15(16, 16, 3);
    write_file(t.file("src/CUT.BIN"), std::vector<uint8_t>(c.begin(), c.begin() + 300));
    int st = 0;
    sh("cd '" + t.path + "' && genisoimage -quiet -V PACKED -o p.iso src", &st);
    ASSERT_EQ(st, 0);
    run_out o = tool("timscan", {"-q", "--texture-pack", "tp", "p.iso"}, t);
    ASSERT_EQ(o.r.status, 0) << o.err;
    std::vector<json> idx = json_lines(slurp(t.file("tp/SCES-12345/index.jsonl")));
    ASSERT_EQ(idx.size(), 2u) << "each name once";
    tim_record r = tim_describe(a.data(), a.size());
    std::vector<texpack_name> names = texpack_names(a.data(), a.size(), r);
    for (size_t i = 0; i < 2; i++) {
        EXPECT_EQ(idx[i]["name"], names[i].name);
        EXPECT_EQ(idx[i]["png"], true);
        EXPECT_EQ(idx[i]["disc_file"], "/TWO.BIN");
        EXPECT_EQ(idx[i]["offset"], 0);
        EXPECT_EQ(idx[i]["width"], 8);
        EXPECT_EQ(idx[i]["height"], 4);
        EXPECT_EQ(idx[i]["matches"], true);
        EXPECT_TRUE(fs::exists(t.file("tp/SCES-12345/" + names[i].name + ".png")));
    }
    // A second disc of the game with the same TIM elsewhere: the index says the first input's
    // place, whichever thread finds it first.
    fs::create_directories(t.file("src2"));
    put_text(t.file("src2/SYSTEM.CNF"), "BOOT = cdrom:\\SCES_123.45;1\n");
    std::vector<uint8_t> one(50 + a.size(), 0);
    std::copy(a.begin(), a.end(), one.begin() + 50);
    write_file(t.file("src2/ONE.BIN"), one);
    sh("cd '" + t.path + "' && genisoimage -quiet -V PACKED -o q.iso src2", &st);
    ASSERT_EQ(st, 0);
    std::string first;
    for (const char* jobs : {"1", "8", "8", "8"}) {
        fs::remove_all(t.file("tp"));
        o = tool("timscan", {"-q", "-j", jobs, "--texture-pack", "tp", "p.iso", "q.iso"}, t);
        ASSERT_EQ(o.r.status, 0) << o.err;
        std::string index = slurp(t.file("tp/SCES-12345/index.jsonl"));
        if (first.empty())
            first = index;
        EXPECT_EQ(index, first) << "-j " << jobs;
    }
    EXPECT_NE(first.find("\"disc_file\":\"/TWO.BIN\""), std::string::npos) << first;
    EXPECT_EQ(first.find("ONE.BIN"), std::string::npos) << first;
}

// The converter's read: the report tim2png and tim2h print from the picture is the viewer's
// report of the same bytes, line for line, for every mode and every length a file can be cut to.
#include "helpers.h"
#include "lib/converter.h"
#include "qivo.h"
#include "tim/writer.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

std::vector<tim_image> fixtures()
{
    std::vector<tim_image> out;
    for (uint32_t mode = 0; mode < 8; mode++) {
        tim_image t;
        t.flags = mode | (mode < 2 || mode == 5 ? TIM_FLAG_CLUT : 0) | (mode == 6 ? 0x30 : 0);
        t.version = mode == 7 ? 3 : 0;
        t.w_units = 3, t.h = 2;
        t.pic_dx = static_cast<uint16_t>(1000 + mode), t.pic_dy = 511;
        if (t.flags & TIM_FLAG_CLUT) {
            for (uint16_t i = 0; i < 20; i++)
                t.clut.push_back(static_cast<uint16_t>(0x8000 | (i * 1111)));
            t.clut_w = 20, t.clut_h = 1, t.clut_dx = 16, t.clut_dy = 480;
        }
        for (uint8_t i = 0; i < 12; i++)
            t.data.push_back(static_cast<uint8_t>(i * 29 + mode));
        t.trailing = {0x10, 0x20};
        out.push_back(t);
    }
    // A CLUT length under 12 (the fixed palette), an odd one with its byte, a pixel length
    // that says something else than its rectangle.
    tim_image t = out[0];
    t.clut_len_bytes = 4;
    out.push_back(t);
    t = out[1];
    t.clut_len_bytes = 12 + 40 + 1, t.clut_pad = {0xEE};
    t.pic_len_bytes = 7;
    out.push_back(t);
    return out;
}

std::string viewerReport(const std::vector<uint8_t>& bytes)
{
    static uint8_t none;
    return capture_console([&] {
        resetALL();
        FILE* f = fmemopen(bytes.empty() ? &none : const_cast<uint8_t*>(bytes.data()), bytes.size(),
                           "rb");
        loadTIMf(f, "cut.tim", LOAD_EXACT | LOAD_TIM_ONLY);
        std::fclose(f);
        resetALL();
    });
}

std::string toolReport(const std::vector<uint8_t>& bytes, tool_voice voice)
{
    return capture_console([&] {
        tim_picture pic;
        tool_read_bytes(bytes.data(), bytes.size(), "cut.tim", voice, &pic);
    });
}

} // namespace

TEST(Converter, ReportIsTheViewersAtEveryLength)
{
    for (const tim_image& t : fixtures()) {
        const std::vector<uint8_t> whole = tim_encode(t);
        for (size_t len = 0; len <= whole.size(); len++) {
            std::vector<uint8_t> bytes(whole.begin(), whole.begin() + static_cast<long>(len));
            SCOPED_TRACE("flags " + std::to_string(t.flags) + ", " + std::to_string(len) + " of " +
                         std::to_string(whole.size()) + " bytes");
            const std::string want = viewerReport(bytes);
            ASSERT_FALSE(want.empty());
            EXPECT_EQ(toolReport(bytes, TOOL_REPORT), want);
        }
    }
}

// Quiet reads say only why a file is no TIM; silent ones nothing at all.
TEST(Converter, VoicesOfARead)
{
    const std::vector<uint8_t> tim = tim_encode(fixtures()[2]);
    const std::vector<uint8_t> not_tim = {0x11, 0, 0, 0};
    EXPECT_EQ(toolReport(tim, TOOL_QUIET), "");
    EXPECT_EQ(toolReport(not_tim, TOOL_QUIET), crlf(" : not a TIM file [cut.tim]\n"));
    EXPECT_EQ(toolReport(not_tim, TOOL_REPORT), crlf(" : not a TIM file [cut.tim]\n"));
    EXPECT_EQ(toolReport(not_tim, TOOL_SILENT), "");
    EXPECT_EQ(toolReport({}, TOOL_SILENT), "");
    tim_picture pic;
    EXPECT_EQ(tool_read_file("/nonexistent/x.tim", TOOL_SILENT, &pic), TOOL_READ_NO_FILE);
}

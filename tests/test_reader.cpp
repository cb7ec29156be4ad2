// The TIM reader: header report, palette, pixel decoders, truncation.
#include "helpers.h"
#include "qivo.h"

#include <gtest/gtest.h>

TEST(Driver, UsageText)
{
    run_result r = run_program({bin("qivo")});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, crlf("\n QIVO V1.0\n\n Syntax: QIVO.EXE file.TIM\n\n"
                          " WARNING! actually I'm using the 10Dh vesaMode. So, be sure to\n"
                          " have installed UNIVBE first!\n"));
}

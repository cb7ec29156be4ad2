// The viewer's console for the tools that print its report (tim2png, tim2h): standard output
// as a text-mode stream, each "\n" written as CR LF. Linked by qivo_tool(NAME ... CONSOLE) and
// by no other tool, whose output ends its lines in LF.
#pragma once

// Makes stdout the console on file descriptor fd (1, or 2 to keep standard output for data).
// Called once, after tool_parse has accepted the command line, so --help, --version and the
// usage errors are LF lines like every tool's.
void tool_console(int fd);

// Keyboard input as the DOS C library gives it.
#pragma once

// Waits for one key and returns it without echo. An extended key leaves its second code
// unread. Showing the frame while the program waits is the monitor's job.
int getch(void);

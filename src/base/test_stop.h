// test_stop.h: a hook for the tests of the built program. When the
// environment variable QUIBEXR_TEST_FERMATA names a point ("lettura":
// after the first block a reader that checks its file has read;
// "sostituzione": when a file replaced whole is written and not yet in
// place; "tabella": when a table file is open and its bytes looked at, and
// not yet read as a table), the process stops itself there, the first time only, with
// SIGSTOP. A test can then change the files or send a signal at a known
// moment, and continue the process with SIGCONT. Without the variable
// nothing happens.
#pragma once

namespace quibex {

enum class TestStop { afterRead, beforeReplace, tableRead };

void testStop(TestStop point);

} // namespace quibex

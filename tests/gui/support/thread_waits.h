#pragma once

// Every window test waits for work the window hands to other threads (each library call runs on
// a thread of its own), and QtTest's QTRY_ checks give up after 5 s. Under Wine on a loaded
// two-core machine a new thread and a file read have taken longer than that, so here the checks
// wait up to THREAD_WAIT_MS, and so do the tests' own waits (wait_for); a check that passes returns
// as soon as it does. Included by the test
// support every window test uses.
#include <QtTest>

namespace korvane::testing {
inline constexpr int THREAD_WAIT_MS = 30000;

// QTest::qWaitFor over the same time.
template <typename Predicate>
bool wait_for(Predicate predicate) {
  return QTest::qWaitFor(predicate, THREAD_WAIT_MS);
}
}  // namespace korvane::testing

#undef QTRY_VERIFY
#define QTRY_VERIFY(expr) QTRY_VERIFY_WITH_TIMEOUT(expr, korvane::testing::THREAD_WAIT_MS)
#undef QTRY_COMPARE
#define QTRY_COMPARE(expr, expected) \
  QTRY_COMPARE_WITH_TIMEOUT(expr, expected, korvane::testing::THREAD_WAIT_MS)
#undef QTRY_VERIFY2
#define QTRY_VERIFY2(expr, message) \
  QTRY_VERIFY2_WITH_TIMEOUT(expr, message, korvane::testing::THREAD_WAIT_MS)

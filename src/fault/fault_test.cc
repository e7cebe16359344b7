#include "fault/fault.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "fault/module_error.h"

namespace morva {
namespace {

// Each death test decides the fault style inside the dying child, so the
// switch it sets there is the one the report sees.
[[noreturn]] void fault_with_switch(const char* value) {
  if (value == nullptr) {
    unsetenv("MORVA_BACKTRACE");
  } else {
    setenv("MORVA_BACKTRACE", value, 1);
  }
  fault("the invariant broke");
}

TEST(FaultDeathTest, OffStyleWritesTheReportAndTheFirstFaultNote) {
  EXPECT_DEATH(fault_with_switch(nullptr),
               "^\nthread '<unnamed>' panicked at src/fault/fault_test.cc:[0-9]+:[0-9]+:\n"
               "the invariant broke\n"
               "note: run with `MORVA_BACKTRACE=1` environment variable to display a "
               "backtrace\n$");
  EXPECT_DEATH(fault_with_switch("0"), "the invariant broke\nnote: run with");
}

TEST(FaultDeathTest, ShortStyleWritesTheStackInsteadOfTheNote) {
  EXPECT_DEATH(fault_with_switch("1"),
               "^\nthread '<unnamed>' panicked at [^\n]+:\nthe invariant broke\n"
               "stack backtrace:\n +0: ");
  EXPECT_DEATH(fault_with_switch("yes"), "\nstack backtrace:\n");
}

TEST(FaultDeathTest, FramesNameTheProjectsOwnFunctions) {
  // The test binary exports nothing, so only its symbol table can name the
  // function; this build has debug information for the file:line.
  EXPECT_DEATH(fault_with_switch("1"),
               "\n +[0-9]+: morva::\\(anonymous namespace\\)::fault_with_switch\\(char const\\*\\)\n"
               " +at src/fault/fault_test.cc:[0-9]+\n");
}

TEST(FaultDeathTest, FullStyleShowsFrameAddresses) {
  EXPECT_DEATH(fault_with_switch("full"),
               "\nstack backtrace:\n +0: [^\n]*\n( +at [^\n]*:[0-9]+\n)? +at [^\n]*\\+0x[0-9a-f]+\n");
}

TEST(FaultDeathTest, MemoryExhaustionWritesOneLineWithoutAReport) {
  EXPECT_DEATH(memory_exhausted(4096), "^memory allocation of 4096 bytes failed\n$");
}

TEST(ModuleErrorTest, TextIsTheMessageAloneWithoutATrace) {
  // The test binary runs without the switches, so no trace is captured.
  unsetenv("MORVA_BACKTRACE");
  unsetenv("MORVA_LIB_BACKTRACE");
  ModuleError error("input is out of range");
  EXPECT_FALSE(error.has_trace());
  EXPECT_EQ(error.text(), "input is out of range");
}

}  // namespace
}  // namespace morva

/*
 * Defines the statics TestShellApp records into and injects from, starting at the values Reset
 * restores.
 */
#include "tests/shell/shelltest.h"

namespace shelltest {

std::vector<Report> TestShellApp::reports;
std::vector<std::string> TestShellApp::runningChecks;
std::vector<uint16_t> TestShellApp::progress;
// Nonzero, so SetProgress defers to the base class's answer for each percentage.
int32_t TestShellApp::progressAnswer = 1;
int32_t TestShellApp::alreadyRunning = 0;
uint32_t TestShellApp::freeSpace = 0xFFFFFFFFu;

}  // namespace shelltest

// A page's lines in the container's log: its console lines and, for a web page, its script
// errors. Each line names the origin of the page that wrote it, ahead of its text. The
// application's own pages write as much as they like; the web pages of one origin together
// write at most kWebConsoleLinesPerSecond lines a second (in bursts of up to
// kWebConsoleBurstLines): what passes that is counted, and the count is written in one line
// when the origin's lines pass again or one of its pages goes. A web page thus cannot fill the
// log and the terminal, or keep the container's thread busy writing them.
#pragma once

#include <string>

namespace vyr::host {

constexpr int kWebConsoleLinesPerSecond = 20;
constexpr int kWebConsoleBurstLines = 200;

// The line ">origin console.level: text (file, line n)"; the texts are one line each already
// (the page's console makes them so). False when the origin's budget dropped it.
bool WritePageConsoleLine(const std::string& origin, bool webPage, const std::string& level, const std::string& text,
                          const std::string& file, int line);
// Writes how many of the origin's lines were dropped since the last such count (nothing when
// none were).
void FlushPageConsole(const std::string& origin);

}  // namespace vyr::host

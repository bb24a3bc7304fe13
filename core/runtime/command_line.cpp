// The command-line option reader with its override from the start-up definitions: a value
// "arguments.<name>" in the definitions replaces what the command line gave.
#include <cstring>
#include <string>

#include "core/runtime/locked_list.h"
#include "core/runtime/scanner.h"
#include "core/runtime/strings.h"

bool IsExitSwitch(std::string_view word) {
  if (word.size() >= 2 && word.front() == '"' && word.back() == '"') word = word.substr(1, word.size() - 2);
  return word == "/exit" || word.substr(0, 6) == "/exit=";
}

bool ReadCommandLineOptionWithOverride(char* out, size_t outSize, const char* name, char* commandLine,
                                       LLHolder* definitions) {
  const bool found = ReadCommandLineOption(commandLine, name, out, outSize);
  if (!definitions || !definitions->list || IsEmptyString(name)) return found;
  const std::string key = std::string("arguments.") + name;
  int present = 0;
  const char* value = static_cast<const char*>(DefsGetValue(definitions, nullptr, key.c_str(), nullptr, &present));
  if (present && value && out && outSize) CopyCutText(out, outSize, value, std::strlen(value));
  return found;
}


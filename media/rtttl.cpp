// RTTTL parsing and rendering (see rtttl.h).
#include "media/rtttl.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>

#include "media/pcm.h"

namespace media {

namespace {

// Octave 7 frequencies; lower octaves shift right.
int NoteFrequency(std::string_view name) {
  struct Entry {
    const char* name;
    int hz;
  };
  static const Entry kTable[] = {{"p", 0},     {"a", 3520},  {"a#", 3729}, {"b", 3951},  {"c", 2093},
                                 {"c#", 2217}, {"d", 2349},  {"d#", 2489}, {"e", 2637},  {"f", 2794},
                                 {"f#", 2960}, {"g", 3136},  {"g#", 3322}};
  for (const Entry& e : kTable)
    if (name == e.name) return e.hz;
  return -1;
}

// The value of setting `key` in the settings section: blanks, tabs and '=' after the key are
// skipped, the value runs to the next ',' or the end. Only the section is searched, so a note
// never stands in for a missing setting.
std::string Setting(std::string_view settings, char key) {
  for (size_t i = 0; i < settings.size(); ++i) {
    if (settings[i] != key || (i > 0 && settings[i - 1] != ',' && settings[i - 1] != ' ')) continue;
    size_t j = i + 1;
    while (j < settings.size() && (settings[j] == ' ' || settings[j] == '\t' || settings[j] == '=')) ++j;
    if (j == i + 1) continue;  // a key is followed by '=' (or blanks)
    size_t end = settings.find(',', j);
    return std::string(settings.substr(j, end == std::string_view::npos ? std::string_view::npos : end - j));
  }
  return std::string();
}

size_t Span(std::string_view s, size_t from, std::string_view set) {
  size_t i = from;
  while (i < s.size() && set.find(s[i]) != std::string_view::npos) ++i;
  return i;
}

}  // namespace

bool RTTTLParse(std::string_view tune, std::vector<RTTTLNote>* notes) {
  notes->clear();
  const size_t nameEnd = tune.find(':');
  if (nameEnd == std::string_view::npos) return true;  // no settings, no notes
  std::string_view rest = tune.substr(nameEnd + 1);
  const size_t settingsEnd = rest.find(':');
  std::string_view settings = settingsEnd == std::string_view::npos ? rest : rest.substr(0, settingsEnd);
  const int defaultDuration = std::atoi(Setting(settings, 'd').c_str());
  const int defaultOctave = std::atoi(Setting(settings, 'o').c_str());
  const int tempo = std::atoi(Setting(settings, 'b').c_str());
  if (settingsEnd == std::string_view::npos) return true;
  std::string body;
  for (char c : rest.substr(settingsEnd + 1))
    if (c != ' ') body.push_back(c);
  if (tempo <= 0) return body.empty();
  static constexpr std::string_view kNoteChars = "\t 12345678pabcdefg#.";
  size_t pos = 0;
  while (pos < body.size()) {
    const size_t tokenEnd = Span(body, pos, kNoteChars);
    std::string_view token(body.data() + pos, tokenEnd - pos);
    pos = tokenEnd;
    while (pos < body.size() && kNoteChars.find(body[pos]) == std::string_view::npos) ++pos;
    while (!token.empty() && (token.front() == '\t' || token.front() == ' ')) token.remove_prefix(1);
    while (!token.empty() && (token.back() == '\t' || token.back() == ' ')) token.remove_suffix(1);
    size_t i = Span(token, 0, "12345678");
    const int duration = i > 0 ? std::atoi(std::string(token.substr(0, i)).c_str()) : defaultDuration;
    const size_t nameEndInToken = Span(token, i, "pabcdefg#");
    if (nameEndInToken == i) return true;  // no note name: the tune ends here
    const std::string_view name = token.substr(i, nameEndInToken - i);
    i = nameEndInToken;
    const size_t octaveEnd = Span(token, i, "4567");
    const int octave = octaveEnd > i ? std::atoi(std::string(token.substr(i, octaveEnd - i)).c_str()) : defaultOctave;
    const bool dotted = octaveEnd < token.size() && token[octaveEnd] == '.';
    if (duration <= 0) return false;
    int ms = static_cast<int>((4000 / duration) * 60.0) / tempo;
    if (dotted) ms += ms / 2;
    const int base = NoteFrequency(name);
    if (base < 0) return true;  // not a note of the table: the tune ends here
    const int shift = 7 - octave;
    const int frequency = shift >= 0 && shift < 31 ? base >> shift : (shift < 0 ? base : 0);
    notes->push_back({frequency, ms});
  }
  return true;
}

RTTTLRenderer::RTTTLRenderer(std::vector<RTTTLNote> notes, int samplesPerSecond, uint64_t passes, uint32_t pauseMs)
    : notes_(std::move(notes)),
      samplesPerSecond_(std::max(samplesPerSecond, 0)),
      passesLeft_(passes),
      pauseSamples_(uint64_t{pauseMs} * static_cast<uint64_t>(samplesPerSecond_) / 1000) {
  size_t passSamples = 0;
  for (const RTTTLNote& n : notes_) passSamples += NoteSamples(n);
  // Passes of nothing with nothing between them would be counted through for nothing.
  if (notes_.empty() || (passSamples == 0 && pauseSamples_ == 0)) passesLeft_ = 0;
}

size_t RTTTLRenderer::NoteSamples(const RTTTLNote& note) const {
  return static_cast<size_t>(std::max(note.milliseconds, 0)) * static_cast<size_t>(samplesPerSecond_) / 1000;
}

std::vector<int16_t> RTTTLRenderer::Next(size_t maxSamples) {
  std::vector<int16_t> out;
  maxSamples = std::max<size_t>(maxSamples, 1);
  while (passesLeft_ > 0 && out.size() < maxSamples) {
    if (pauseLeft_ > 0) {
      const size_t take = static_cast<size_t>(std::min<uint64_t>(pauseLeft_, maxSamples - out.size()));
      out.insert(out.end(), take, 0);
      pauseLeft_ -= take;
      continue;
    }
    if (note_ == notes_.size()) {
      note_ = 0;
      if (--passesLeft_ > 0) pauseLeft_ = pauseSamples_;
      continue;
    }
    const RTTTLNote& n = notes_[note_];
    const size_t count = NoteSamples(n);
    // A note is never cut: its tone would start again from zero in the next piece.
    if (!out.empty() && out.size() + count > maxSamples) break;
    ++note_;
    const size_t at = out.size();
    out.resize(at + count, 0);
    if (n.frequency > 0 && count > 0)
      GenerateSineTone(static_cast<int>(count * 2), samplesPerSecond_, out.data() + at, n.frequency);
  }
  return out;
}

}  // namespace media

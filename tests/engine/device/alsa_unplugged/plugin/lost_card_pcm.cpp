// An ALSA PCM plug-in (ioplug) that behaves as a sound card with a clock of its own until it
// is lost: it plays and captures in real time on the monotonic clock, and once the file named
// by `lost_when` exists every question about where the stream stands (its delay, its
// position), every transfer and every attempt to prepare it again fails with EIO, as an
// unplugged USB card's do. Loaded by ALSA from the path a test's private configuration gives:
//   pcm_type.vyrlostcard { lib "<this library>" }
//   pcm.lost { type vyrlostcard lost_when "<a file the test makes to pull the card>" }
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <errno.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace {

struct LostCard {
  snd_pcm_ioplug_t io{};
  int pipe_fds[2] = {-1, -1};  // ALSA wants a file to poll; the read end is always ready
  uint64_t started_us = 0;
  char lost_when[512] = {};
  bool running = false;
  snd_pcm_uframes_t position = 0;  // frames the card has played or captured since its start
};

uint64_t NowUs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return uint64_t(t.tv_sec) * 1000000u + uint64_t(t.tv_nsec) / 1000u;
}

LostCard* Of(snd_pcm_ioplug_t* io) { return static_cast<LostCard*>(io->private_data); }
bool Lost(const LostCard* c) { return access(c->lost_when, F_OK) == 0; }

// The card's position by its clock; a playing card stops at what was written (an underrun),
// a capturing one keeps at most a buffer ahead of the reader (an overrun).
void Advance(LostCard* c) {
  if (!c->running) return;
  snd_pcm_uframes_t at = (NowUs() - c->started_us) * c->io.rate / 1000000u;
  const snd_pcm_uframes_t appl = c->io.appl_ptr;
  if (c->io.stream == SND_PCM_STREAM_PLAYBACK) {
    if (at > appl) at = appl;
  } else if (at > appl + c->io.buffer_size - 1) {
    at = appl + c->io.buffer_size - 1;
  }
  if (at > c->position) c->position = at;
}

int Start(snd_pcm_ioplug_t* io) {
  LostCard* c = Of(io);
  if (Lost(c)) return -EIO;
  c->running = true;
  c->started_us = NowUs();
  c->position = 0;
  return 0;
}

int Stop(snd_pcm_ioplug_t* io) {
  Of(io)->running = false;
  return 0;
}

int Prepare(snd_pcm_ioplug_t* io) {
  LostCard* c = Of(io);
  if (Lost(c)) return -EIO;
  c->running = false;
  c->position = 0;
  return 0;
}

snd_pcm_sframes_t Pointer(snd_pcm_ioplug_t* io) {
  LostCard* c = Of(io);
  if (Lost(c)) return -EIO;
  Advance(c);
  return static_cast<snd_pcm_sframes_t>(c->position % io->buffer_size);
}

int Delay(snd_pcm_ioplug_t* io, snd_pcm_sframes_t* delay) {
  LostCard* c = Of(io);
  if (Lost(c)) return -EIO;
  Advance(c);
  const snd_pcm_uframes_t appl = io->appl_ptr;
  *delay = io->stream == SND_PCM_STREAM_PLAYBACK ? static_cast<snd_pcm_sframes_t>(appl - c->position)
                                                  : static_cast<snd_pcm_sframes_t>(c->position - appl);
  return 0;
}

snd_pcm_sframes_t Transfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas, snd_pcm_uframes_t offset,
                           snd_pcm_uframes_t size) {
  if (Lost(Of(io))) return -EIO;
  if (io->stream == SND_PCM_STREAM_CAPTURE)
    snd_pcm_areas_silence(areas, offset, io->channels, size, io->format);
  return static_cast<snd_pcm_sframes_t>(size);
}

void Discard(LostCard* c) {
  for (int fd : c->pipe_fds)
    if (fd >= 0) close(fd);
  delete c;
}

int Close(snd_pcm_ioplug_t* io) {
  Discard(Of(io));
  return 0;
}

const snd_pcm_ioplug_callback_t kCallbacks = [] {
  snd_pcm_ioplug_callback_t cb{};
  cb.start = Start;
  cb.stop = Stop;
  cb.prepare = Prepare;
  cb.pointer = Pointer;
  cb.delay = Delay;
  cb.transfer = Transfer;
  cb.close = Close;
  return cb;
}();

}  // namespace

extern "C" {

SND_PCM_PLUGIN_DEFINE_FUNC(vyrlostcard) {
  (void)root;
  const char* lost_when = nullptr;
  snd_config_iterator_t i, next;
  snd_config_for_each(i, next, conf) {
    snd_config_t* n = snd_config_iterator_entry(i);
    const char* id = nullptr;
    if (snd_config_get_id(n, &id) < 0) continue;
    if (std::strcmp(id, "comment") == 0 || std::strcmp(id, "type") == 0 || std::strcmp(id, "hint") == 0) continue;
    if (std::strcmp(id, "lost_when") == 0 && snd_config_get_string(n, &lost_when) == 0) continue;
    SNDERR("Unknown field %s", id);
    return -EINVAL;
  }
  if (!lost_when || std::strlen(lost_when) >= sizeof(LostCard::lost_when)) {
    SNDERR("lost_when must name a file");
    return -EINVAL;
  }
  auto* c = new LostCard;
  std::strcpy(c->lost_when, lost_when);
  const char one = 1;
  if (pipe(c->pipe_fds) != 0 || write(c->pipe_fds[1], &one, 1) != 1) {
    Discard(c);
    return -EIO;
  }
  c->io.version = SND_PCM_IOPLUG_VERSION;
  c->io.name = "Sound card that gets lost";
  c->io.callback = &kCallbacks;
  c->io.private_data = c;
  c->io.poll_fd = c->pipe_fds[0];
  c->io.poll_events = POLLIN;
  c->io.mmap_rw = 0;
  int err = snd_pcm_ioplug_create(&c->io, name, stream, mode);
  if (err < 0) {
    Discard(c);
    return err;
  }
  static const unsigned kAccess[] = {SND_PCM_ACCESS_RW_INTERLEAVED};
  static const unsigned kFormats[] = {SND_PCM_FORMAT_S16_LE};
  if ((err = snd_pcm_ioplug_set_param_list(&c->io, SND_PCM_IOPLUG_HW_ACCESS, 1, kAccess)) < 0 ||
      (err = snd_pcm_ioplug_set_param_list(&c->io, SND_PCM_IOPLUG_HW_FORMAT, 1, kFormats)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(&c->io, SND_PCM_IOPLUG_HW_CHANNELS, 1, 2)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(&c->io, SND_PCM_IOPLUG_HW_RATE, 8000, 48000)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(&c->io, SND_PCM_IOPLUG_HW_BUFFER_BYTES, 1024, 1024 * 1024)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(&c->io, SND_PCM_IOPLUG_HW_PERIODS, 2, 64)) < 0) {
    snd_pcm_ioplug_delete(&c->io);
    return err;
  }
  *pcmp = c->io.pcm;
  return 0;
}

SND_PCM_PLUGIN_SYMBOL(vyrlostcard);

}  // extern "C"

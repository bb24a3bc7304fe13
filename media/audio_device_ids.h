// Wave device ids (the ids the application names microphones and speakers by)
// turned into the voice engine's endpoint indexes: the wave device's endpoint
// id is looked up among the active endpoints of its direction.
#pragma once

namespace media {

// The index of the active capture (render) endpoint that the wave-in (wave-out)
// device stands for; -1 when the device does not exist or no active endpoint
// matches.
int WaveInIdToEndpointIndex(int waveInId);
int WaveOutIdToEndpointIndex(int waveOutId);

} // namespace media

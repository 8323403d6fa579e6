#pragma once

#include <SDL_audio.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace ovrin {

// Plays short WAV cues on the default playback device through SDL's audio queue. Not thread-safe: the sound
// player's worker is its only caller while the player lives.
class SdlAudioBackend final {
public:
    SdlAudioBackend() = default;
    ~SdlAudioBackend();
    SdlAudioBackend(const SdlAudioBackend&) = delete;
    SdlAudioBackend& operator=(const SdlAudioBackend&) = delete;

    // Cuts off the cue still playing and starts this one; returns at once while SDL plays it.
    bool play(const std::string& path, std::string& error);
    // Closes the device so the next cue opens the current default one. Loaded sounds stay cached.
    void close();

    bool isOpen() const { return device_ != 0; }
    int deviceOpenCount() const { return deviceOpens_; }

private:
    struct LoadedSound {
        SDL_AudioSpec spec{};
        std::vector<uint8_t> samples;
    };

    const LoadedSound* load(const std::string& path, std::string& error);

    SDL_AudioDeviceID device_ = 0;
    SDL_AudioSpec deviceSpec_{};
    bool audioInitialised_ = false;
    int deviceOpens_ = 0;
    std::unordered_map<std::string, LoadedSound> cache_;
};

} // namespace ovrin

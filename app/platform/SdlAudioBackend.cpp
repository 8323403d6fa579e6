/*
 * Plays WAV files through one SDL output device with queued audio. Each sound is loaded once and
 * kept in memory, and its format decides whether the open device can be reused. Audio starts up on
 * the first play, and a new sound replaces whatever is still queued.
 */
#include "app/platform/SdlAudioBackend.h"

#include <SDL.h>

namespace ovrin {

SdlAudioBackend::~SdlAudioBackend() {
    close();
    // The device is closed first, as it belongs to the subsystem. SDL counts initialisations, so
    // quitting is done only if ours succeeded.
    if (audioInitialised_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

const SdlAudioBackend::LoadedSound* SdlAudioBackend::load(const std::string& path, std::string& error) {
    // A cached sound is returned without touching the file, so later changes on disk are not
    // heard. Failed loads are not cached and are tried again.
    if (auto it = cache_.find(path); it != cache_.end()) return &it->second;
    SDL_AudioSpec spec{};
    Uint8* buffer = nullptr;
    Uint32 length = 0;
    if (!SDL_LoadWAV(path.c_str(), &spec, &buffer, &length)) {
        error = "could not load " + path + ": " + SDL_GetError();
        return nullptr;
    }
    LoadedSound sound;
    sound.spec = spec;
    sound.samples.assign(buffer, buffer + length);
    SDL_FreeWAV(buffer);
    return &cache_.emplace(path, std::move(sound)).first->second;
}

bool SdlAudioBackend::play(const std::string& path, std::string& error) {
    if (!audioInitialised_) {
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            error = std::string("audio is unavailable: ") + SDL_GetError();
            return false;
        }
        audioInitialised_ = true;
    }
    const LoadedSound* sound = load(path, error);
    if (!sound) return false;

    const SDL_AudioSpec& want = sound->spec;
    // A 22050 Hz mono sound after a 44100 Hz stereo one closes the device, and the next block
    // reopens it.
    if (device_ != 0 && (deviceSpec_.format != want.format || deviceSpec_.channels != want.channels ||
                         deviceSpec_.freq != want.freq))
        close();
    if (device_ == 0) {
        SDL_AudioSpec request = want;
        request.callback = nullptr;  // queued audio
        request.userdata = nullptr;
        // With no allowed changes, SDL converts to the hardware's format itself, so the device
        // takes samples exactly as `want` describes them.
        device_ = SDL_OpenAudioDevice(nullptr, 0, &request, nullptr, 0);
        if (device_ == 0) {
            error = std::string("could not open an audio device: ") + SDL_GetError();
            return false;
        }
        deviceSpec_ = want;
        ++deviceOpens_;
    }
    SDL_ClearQueuedAudio(device_);
    if (SDL_QueueAudio(device_, sound->samples.data(), static_cast<Uint32>(sound->samples.size())) != 0) {
        error = std::string("could not queue audio: ") + SDL_GetError();
        return false;
    }
    // SDL opens devices paused, so queued audio stays silent until this call. It returns nothing,
    // hence the status check after it.
    SDL_PauseAudioDevice(device_, 0);
    if (SDL_GetAudioDeviceStatus(device_) != SDL_AUDIO_PLAYING) {
        error = std::string("could not start playback: ") + SDL_GetError();
        return false;
    }
    return true;
}

void SdlAudioBackend::close() {
    if (device_ != 0) SDL_CloseAudioDevice(device_);
    device_ = 0;
    deviceSpec_ = SDL_AudioSpec{};
}

} // namespace ovrin

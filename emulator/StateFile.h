/*
 * The token's state file: an exclusive lock so two emulators never play the
 * same token, loading with validation, and atomic replacement on save.
 */
#ifndef TAVRIX_EMULATOR_STATEFILE_H
#define TAVRIX_EMULATOR_STATEFILE_H

#include "TokenState.h"

#include <string>

namespace TavrixEmu {

class StateFile {
public:
    explicit StateFile(std::string path);
    ~StateFile();
    StateFile(const StateFile&) = delete;
    StateFile& operator=(const StateFile&) = delete;

    const std::string& path() const { return m_path; }
    // Path of the control socket of the emulator that holds this state.
    std::string controlPath() const { return m_path + ".ctl"; }

    // Takes the lock (a "FILE.lock" beside the state). False when another
    // process holds it (`busy` set) or the lock file cannot be made.
    bool lock(std::string& error, bool* busy = nullptr);
    void unlock();

    // Loads the state. A missing file gives `exists` false and no error; a
    // file that is not a valid state gives false with the reason.
    bool load(TokenState& state, bool& exists, std::string& error) const;
    // Writes a temporary file beside the state, syncs it and renames it over
    // the state, so a crash leaves either the old or the new file.
    bool save(const TokenState& state, std::string& error) const;

private:
    void removeStaleTemporaries() const;

    std::string m_path;
    int m_lockFd = -1;
};

} // namespace TavrixEmu

#endif

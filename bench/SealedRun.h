#pragma once
// A benchmark program's run kept to itself. Made first thing in its main, before
// any library reads the environment, it gives the program, and every program it
// starts, folders of its own inside the temporary folder (HOME, the XDG folders,
// the runtime folder, TMPDIR, the platform's moved folders), removed when the run
// ends; points the product service and Live's remote-script ports at loopback
// ports the run holds without listening, so that every request is refused at
// once; picks free analyzer ports; gives it no desktop or system bus and none of
// the machine's displays; and keeps its process listing to the processes of this
// run. Nothing of the machine's
// other programs, folders or default ports is read or reached.

#include <cstdint>
#include <string>
#include <vector>

namespace melko::bench {

class SealedRun {
public:
    SealedRun();
    ~SealedRun();
    SealedRun(const SealedRun&) = delete;
    SealedRun& operator=(const SealedRun&) = delete;

    // The run's own folder (everything it makes lies inside).
    static const std::string& folder();
    // "http://127.0.0.1:<port>/", also MELKO_API_BASE_URL.
    static const std::string& serviceURL();

private:
    std::vector<int> m_heldPorts;
};

// A fresh, empty home (HOME and the XDG folders below it) for one benchmark that
// must start from nothing; the run's own comes back, and the folder goes, when it
// ends.
class ScopedHome {
public:
    ScopedHome();
    ~ScopedHome();
    ScopedHome(const ScopedHome&) = delete;
    ScopedHome& operator=(const ScopedHome&) = delete;

    const std::string& path() const { return m_path; }

private:
    std::string m_path;
    std::vector<std::pair<std::string, std::string>> m_saved;
};

}  // namespace melko::bench

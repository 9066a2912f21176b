// Starting the simulated reader for a test or a benchmark.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "subprocess.h"

namespace ulx::testing {

struct SimProcess {
    std::unique_ptr<Subprocess> process;
    std::string path;     // the pseudo-terminal's slave path
    std::string mapLine;  // the printed ULXREADER_COM_MAP=... line
    bool up() const { return !path.empty(); }
};

// Starts ULX_SIM_PATH with the given arguments and reads its two lines.
// path stays empty when it did not come up within the bound.
inline SimProcess StartSim(const std::vector<std::string>& args) {
    SimProcess sim;
    std::vector<std::string> argv{ULX_SIM_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    sim.process = std::make_unique<Subprocess>(argv);
    std::string path, map;
    if (sim.process->ReadLine(path, 10000) && sim.process->ReadLine(map, 10000)) {
        sim.path = path;
        sim.mapLine = map;
    }
    return sim;
}

}  // namespace ulx::testing

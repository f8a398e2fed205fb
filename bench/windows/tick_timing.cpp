// One tick of the system's process query, as a recording makes it: a connection and the
// instances of each name given. `tick_timing <rounds> NAME...` prints the median and the least
// wall time of one tick in microseconds, and how many instances a tick found.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "procinfo/process_query.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <rounds> NAME...\n", argv[0]);
        return 2;
    }
    const int rounds = std::max(1, std::atoi(argv[1]));
    const std::vector<std::string> names(argv + 2, argv + argc);
    std::unique_ptr<procinfo::ProcessQuery> query = procinfo::makeSystemProcessQuery();

    std::vector<double> micros;
    std::size_t found = 0;
    // The first tick grows the buffer; later ones reuse it, as a recording's do.
    for (int round = -1; round < rounds; ++round) {
        const auto begin = std::chrono::steady_clock::now();
        procinfo::ConnectResult connected = query->connect();
        if (!connected.connection) {
            std::fprintf(stderr, "connect: %s\n", connected.error.c_str());
            return 1;
        }
        found = 0;
        for (const std::string& name : names)
            found += connected.connection->instancesByName(name).size();
        const auto end = std::chrono::steady_clock::now();
        if (round >= 0)
            micros.push_back(std::chrono::duration<double, std::micro>(end - begin).count());
    }
    std::sort(micros.begin(), micros.end());
    std::printf("median_us=%.1f min_us=%.1f instances=%zu\n", micros[micros.size() / 2],
                micros.front(), found);
    return 0;
}

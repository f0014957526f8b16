// A program of the build machine, run at build time: writes the bundle's moduleinfo.json from the
// plug-in's descriptor. A cross build compiles it with the build machine's compiler, so the file
// comes from the same sources as the target's factory without running the target's code.
//
//   write_module_info OUTPUT
#include <cstdio>
#include <fstream>

#include "framework/module_info.hpp"
#include "instance/pelora_send_descriptor.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: write_module_info OUTPUT\n", stderr);
        return 2;
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << pelora::framework::module_info_json(pelora::PELORA_SEND);
    out.close();
    if (!out) {
        std::fprintf(stderr, "write_module_info: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}

// Writes the tool catalogue as the command-line programs carry it: the names in catalogue order and
// the two listings an agent can be given (all tools, the core profile), as C++ source. The build
// runs it, so the small programs never build the catalogue at run time and never drift from it.
//
//   obrisk-tool-catalogue <output.cpp>

#include "DeviceControl/Catalogue/ControlTools.h"

#include <cstdio>
#include <fstream>
#include <string>

namespace {

// A raw string literal whose end marker cannot occur in the text.
std::string literal(const std::string& text) {
    std::string marker = "catalogue";
    while (text.find(")" + marker + "\"") != std::string::npos) {
        marker += "_";
    }
    return "R\"" + marker + "(" + text + ")" + marker + "\"";
}

} // namespace

int main(int argc, char** argv) {
    using namespace obrisk;
    // An option is no file to write: a name that starts with "-" is refused, not made in the folder.
    if (argc != 2 || argv[1][0] == '-' || argv[1][0] == '\0') {
        std::fprintf(stderr, "usage: obrisk-tool-catalogue <output.cpp>\n");
        return 2;
    }
    std::string source = "// Made by obrisk-tool-catalogue from the tool catalogue; not edited by hand.\n\n"
                         "#include \"CLI/ToolCatalogue.h\"\n\nnamespace obrisk::ToolCatalogue {\n\n"
                         "namespace {\n\nconstexpr std::string_view catalogueNames[] = {\n";
    for (const ControlTool& tool : ControlTools::all()) {
        source += "    \"" + tool.name + "\",\n";
    }
    source += "};\n\n} // namespace\n\nconst std::span<const std::string_view> names = catalogueNames;\n\n"
              "const std::string_view allListing = " +
              literal(ControlTools::list(std::nullopt).encoded()) +
              ";\n\nconst std::string_view coreListing = " + literal(ControlTools::list("core").encoded()) +
              ";\n\n} // namespace obrisk::ToolCatalogue\n";
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << source;
    out.close();
    if (out.fail()) {
        std::fprintf(stderr, "Couldn't write %s.\n", argv[1]);
        return 1;
    }
    return 0;
}

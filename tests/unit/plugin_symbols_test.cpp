// A plug-in links nothing but the C and C++ runtime: every symbol it leaves
// undefined is the runtime's or one that velmhost exports; what it offers the host
// is there under the names the host looks for.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "tests/support/velmhost_runner.h"

namespace {

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

std::string run(const std::vector<std::string>& argv)
{
    auto r = velmtest::runProgram(argv);
    EXPECT_EQ(r.status, 0) << argv[0] << ": " << r.output;
    return r.output;
}

bool isRuntimeVersion(const std::string& version)
{
    for (const char* prefix : {"GLIBC_", "GLIBCXX_", "CXXABI_", "GCC_"})
        if (version.rfind(prefix, 0) == 0)
            return true;
    return false;
}

struct Plugin {
    const char* file;
    const char* soname;
    const char* hostSymbol;  // one it must leave to the host, or null
};

class PluginSymbolsTest : public ::testing::TestWithParam<Plugin> {
};

TEST_P(PluginSymbolsTest, UsesOnlyHostAndRuntimeSymbols)
{
#ifdef VELM_SANITIZED
    GTEST_SKIP() << "a sanitizer build links its runtime into the plug-ins";
#endif
    const std::string library = std::string(VELM_PLUGIN_DIR) + "/" + GetParam().file;

    std::set<std::string> exported;
    for (auto& line : lines(run({"/usr/bin/nm", "-D", "--defined-only", VELMHOST_PATH}))) {
        std::istringstream f(line);
        std::string address, type, name;
        if (f >> address >> type >> name)
            exported.insert(name);
    }

    std::set<std::string> fromHost;
    for (auto& line : lines(run({"/usr/bin/nm", "-D", "--undefined-only", library}))) {
        std::istringstream f(line);
        std::string type, name;
        if (!(f >> type >> name) || type == "w")
            continue;
        size_t at = name.find('@');
        if (at != std::string::npos) {
            EXPECT_TRUE(isRuntimeVersion(name.substr(at + 1))) << "versioned symbol from elsewhere: " << name;
        } else {
            EXPECT_TRUE(exported.count(name)) << "neither the host's nor the runtime's: " << name;
            fromHost.insert(name);
        }
    }
    if (GetParam().hostSymbol) {
        EXPECT_TRUE(fromHost.count(GetParam().hostSymbol)) << GetParam().hostSymbol << " is not left to the host";
    }

    const std::set<std::string> runtime = {"libc.so.6", "libstdc++.so.6", "libgcc_s.so.1", "libm.so.6"};
    std::string soname;
    for (auto& line : lines(run({"/usr/bin/readelf", "-d", library}))) {
        size_t open = line.find('['), close = line.find(']');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        std::string value = line.substr(open + 1, close - open - 1);
        if (line.find("(NEEDED)") != std::string::npos) {
            EXPECT_TRUE(runtime.count(value)) << "needs " << value;
        }
        if (line.find("(SONAME)") != std::string::npos)
            soname = value;
    }
    EXPECT_EQ(soname, GetParam().soname);
}

INSTANTIATE_TEST_SUITE_P(Plugins, PluginSymbolsTest,
                         ::testing::Values(Plugin{"VelmoraEPG.so", "VelmoraEPG.so.0", "_ZN5eInit3addEiP9eAutoInit"},
                                           Plugin{"qvrepgswapper.so", "qvrepgswapper.so.0",
                                                  "_ZN18eVelmPluginManager11getInstanceEv"}),
                         [](const ::testing::TestParamInfo<Plugin>& info) {
                             std::string name = info.param.file;
                             return name.substr(0, name.find('.'));
                         });

// The host and the index code find the date-time functions by these plain names.
TEST(PluginExports, DateTimeFunctionsUnderPlainNames)
{
    const std::string path = std::string(VELM_PLUGIN_DIR) + "/VelmoraEPG.so";
    void* plugin = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(plugin, nullptr) << path << " is not loaded: " << dlerror();
    for (const char* name : {"_xsd_mktime", "parse_xsd_datetime", "format_xsd_datetime_gmt"})
        EXPECT_NE(dlsym(plugin, name), nullptr) << name;
    dlclose(plugin);
}

}  // namespace

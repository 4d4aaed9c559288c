// A plug-in links nothing but the C and C++ runtime: every symbol it leaves
// undefined is the runtime's or one that velmhost exports; what it offers the host
// is there under the names the host looks for.
#include <cxxabi.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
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

// What each plug-in takes from the host, in the receiver's own declarations (not
// ours): a box build binds exactly these names, so a drift of one signature or
// one more helper of our emulator makes the library fail to load or to run
// there. Names marked "ours" are not declared by the receiver's documentation
// and are our choice (docs/host-contract.md says why); the rest are its
// declarations as given.
const std::set<std::string> kEpgImports = {
    // plug-in manager
    "eVelmPluginManager::getInstance()",
    "eVelmPluginManager::registerPlugin(eVelmPluginInterface*)",
    "eVelmPluginManager::unregisterPlugin(eVelmPluginInterface*)",
    // configuration store
    "eConfig::instance",
    "eConfig::getKey(char const*, int&)",
    "eConfig::getKey(char const*, char*&)",
    "eConfig::setKey(char const*, char const*)",
    "eConfig::flush()",
    // EPG cache
    "eEPGCache::getInstance()",
    "eMessagePump::send(void const*, int)",
    "eEPGCache::lookupEvent(eServiceReferenceDVB const&, long, bool)",
    "eEPGCache::lookupEvent(eServiceReferenceDVB const&, int, bool)",
    "eEPGCache::getTimeMap(eServiceReferenceDVB const&)",
    "eEPGCache::getEventMap(eServiceReferenceDVB const&)",
    // thread, init table
    "eThread::eThread()",
    "eThread::~eThread()",
    "eThread::run(int, int)",
    "eThread::kill(bool)",
    "eInit::add(int, eAutoInit*)",
    "eInit::remove(int, eAutoInit*)",
    "eAutoInit::~eAutoInit()",
    // widgets, setup windows, skin
    "eMessageBox::eMessageBox(eString, eString, int, int, int)",
    "eMessageBox::~eMessageBox()",
    "eWidget::move(ePoint const&)",
    "eWidget::show()",
    "eWidget::exec()",
    "eWidget::hide()",
    "eWidget::accept()",
    "currentFocus",
    "eSetupWindow::setupHook",
    "eSetupWindow::eSetupWindow(char const*, int, int)",
    "eSetupWindow::~eSetupWindow()",
    "eListBoxEntryMenu::eListBoxEntryMenu(eListBox<eListBoxEntryMenu>*, char const*, eString const&, int, void*, int)",
    "eListBoxEntryCheck::eListBoxEntryCheck(eListBox<eListBoxEntryMenu>*, char const*, char const*, eString const&)",
    "eListBoxEntryMenuSeparator::eListBoxEntryMenuSeparator(eListBox<eListBoxEntryMenu>*, gPixmap*, unsigned char, "
    "bool)",
    "eSkin::getActive()",
    "eSkin::queryImage(eString const&)",
    // XML tree parser
    "XMLTreeParser::XMLTreeParser(char const*)",
    "XMLTreeParser::~XMLTreeParser()",
    "XMLTreeParser::Parse(char const*, int, int)",  // ours: the name of "feed"
    "XMLTreeParser::RootNode() const",              // ours
    "XMLTreeParser::ErrorCode() const",             // ours
    "XMLTreeParser::ErrorString(int) const",        // ours
    "XMLTreeNode::GetType() const",                 // ours: the node's name
    "XMLTreeNode::GetData() const",                 // ours: its text
    "XMLTreeNode::GetChild() const",                // ours
    "XMLTreeNode::GetNext() const",                 // ours
    "XMLTreeNode::GetAttributeValue(char*)",
    // command runner, digest, services
    "eConsoleAppContainer::eConsoleAppContainer(eString const&)",  // ours: by reference
    "eConsoleAppContainer::kill()",
    "md5_file(char const*, int, unsigned char*)",
    "eDVB::instance",
    "eDVB::getTransponders()",  // ours: the least way to the list eDVB holds
    "eTransponderList::searchService(eServiceReference const&)",
    // strings
    "eString::sprintf(char const*, ...)",
    // signal library (ours: the shape of its 1.2 interface, not its inner names)
    "SigC::ObjectBase::ObjectBase()",
    "SigC::ObjectBase::~ObjectBase()",
    "SigC::SlotBase::SlotBase(SigC::detail::CallableBase*, SigC::ObjectBase*)",
    "SigC::SlotBase::~SlotBase()",
    "SigC::SignalBase::connectSlot(SigC::SlotBase const&)",
    "SigC::Connection::~Connection()",
    "SigC::detail::CallableBase::~CallableBase()",
};

const std::set<std::string> kSwapperImports = {
    "eVelmPluginManager::getInstance()",
    "eVelmPluginManager::registerPlugin(eVelmPluginInterface*)",
    "eVelmPluginManager::unregisterPlugin(eVelmPluginInterface*)",
    "eConfig::instance",
    "eConfig::getKey(char const*, int&)",
    "eConfig::flush()",
    "eListBoxEntryCheck::eListBoxEntryCheck(eListBox<eListBoxEntryMenu>*, char const*, char const*, eString const&)",
    "eString::sprintf(char const*, ...)",
    "SigC::ObjectBase::ObjectBase()",
    "SigC::ObjectBase::~ObjectBase()",
    "SigC::SlotBase::SlotBase(SigC::detail::CallableBase*, SigC::ObjectBase*)",
    "SigC::SlotBase::~SlotBase()",
    "SigC::SignalBase::connectSlot(SigC::SlotBase const&)",
    "SigC::Connection::~Connection()",
    "SigC::detail::CallableBase::~CallableBase()",
};

// Bound when the library is loaded, before any of its code runs (data
// relocations): only the host's data that the plug-ins name. Type information
// of the host's classes, or a virtual function of theirs in a plug-in's table,
// would show up here.
const std::set<std::string> kEpgLoadTimeImports = {"eConfig::instance", "eDVB::instance", "eSetupWindow::setupHook",
                                                   "currentFocus"};
const std::set<std::string> kSwapperLoadTimeImports = {"eConfig::instance"};

std::string demangled(const std::string& name)
{
    int status = 0;
    char* text = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
    std::string out = status == 0 && text ? text : name;
    std::free(text);
    return out;
}

std::string listed(const std::set<std::string>& names)
{
    std::string out;
    for (auto& n : names)
        out += "\n  " + n;
    return out;
}

// Host symbols: undefined, not weak, and without a runtime library's version.
std::set<std::string> hostImports(const std::string& library)
{
    std::set<std::string> out;
    for (auto& line : lines(run({"/usr/bin/nm", "-D", "--undefined-only", library}))) {
        std::istringstream f(line);
        std::string type, name;
        if ((f >> type >> name) && type != "w" && name.find('@') == std::string::npos)
            out.insert(name);
    }
    return out;
}

// Host symbols that relocations other than lazy calls refer to.
std::set<std::string> loadTimeHostImports(const std::string& library)
{
    const std::set<std::string> host = hostImports(library);
    std::set<std::string> out;
    for (auto& line : lines(run({"/usr/bin/readelf", "-rW", library}))) {
        std::istringstream f(line);
        std::string offset, info, type, value, name;
        if (!(f >> offset >> info >> type >> value >> name) || type.rfind("R_", 0) != 0 ||
            type.find("JUMP_SLOT") != std::string::npos)
            continue;
        if (host.count(name))
            out.insert(demangled(name));
    }
    return out;
}

struct Imports {
    const char* file;
    const std::set<std::string>* all;
    const std::set<std::string>* atLoad;
};

void PrintTo(const Imports& imports, std::ostream* os) { *os << imports.file; }

class PluginImportsTest : public ::testing::TestWithParam<Imports> {
};

TEST_P(PluginImportsTest, AreTheReceiversDeclarationsAndNothingElse)
{
#ifdef VELM_SANITIZED
    GTEST_SKIP() << "a sanitizer build links its runtime into the plug-ins";
#endif
    const std::string library = std::string(VELM_PLUGIN_DIR) + "/" + GetParam().file;
    std::set<std::string> imports;
    for (auto& name : hostImports(library))
        imports.insert(demangled(name));
    imports.erase("_ITM_deregisterTMCloneTable");
    imports.erase("_ITM_registerTMCloneTable");

    std::set<std::string> extra, missing;
    for (auto& n : imports)
        if (!GetParam().all->count(n))
            extra.insert(n);
    for (auto& n : *GetParam().all)
        if (!imports.count(n))
            missing.insert(n);
    EXPECT_TRUE(extra.empty()) << "takes from the host what the receiver does not declare so:" << listed(extra);
    EXPECT_TRUE(missing.empty()) << "no longer takes (the table is out of date):" << listed(missing);

    EXPECT_EQ(loadTimeHostImports(library), *GetParam().atLoad)
        << "bound at load time:" << listed(loadTimeHostImports(library));
}

INSTANTIATE_TEST_SUITE_P(Plugins, PluginImportsTest,
                         ::testing::Values(Imports{"VelmoraEPG.so", &kEpgImports, &kEpgLoadTimeImports},
                                           Imports{"qvrepgswapper.so", &kSwapperImports, &kSwapperLoadTimeImports}),
                         [](const ::testing::TestParamInfo<Imports>& info) {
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

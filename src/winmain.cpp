// A Windows GUI-subsystem program starts at WinMain, not main: split the
// process's command line into argc and argv and hand them to main unchanged.

#include <windows.h>

#include <shellapi.h>

#include <string>
#include <vector>

int main(int argc, char *argv[]);

namespace {

std::string toLocal8Bit(const wchar_t *text)
{
    const int size = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return std::string();
    std::string result(size_t(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, text, -1, &result[0], size, nullptr, nullptr);
    result.resize(size_t(size) - 1); // without the terminating null
    return result;
}

} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    int argc = 0;
    wchar_t **wideArgv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::vector<std::string> arguments;
    if (wideArgv) {
        for (int i = 0; i < argc; ++i)
            arguments.push_back(toLocal8Bit(wideArgv[i]));
        LocalFree(wideArgv);
    }
    argc = int(arguments.size());

    // main may keep argv for the whole run (QApplication does), and these
    // outlive it.
    std::vector<char *> argv;
    for (std::string &argument : arguments)
        argv.push_back(&argument[0]);
    argv.push_back(nullptr);
    return main(argc, argv.data());
}

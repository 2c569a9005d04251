// Loading the server-side modules and making WIN1251 test data.
#pragma once

#include <dlfcn.h>
#include <iconv.h>

#include <stdexcept>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace udftest {

inline std::string modulePath(const std::string &fileName)
{
    return std::string(UDF_DIR) + "/" + fileName;
}

// A module stays loaded for the whole run, as it does in the engine.
class Module {
public:
    explicit Module(const std::string &fileName)
        : handle_(dlopen(modulePath(fileName).c_str(), RTLD_NOW | RTLD_LOCAL))
    {
        if (!handle_)
            throw std::runtime_error(std::string("dlopen failed: ") + dlerror());
    }

    template <typename Fn>
    Fn entry(const char *name) const
    {
        void *sym = dlsym(handle_, name);
        if (!sym)
            throw std::runtime_error(std::string("no entry point ") + name);
        return reinterpret_cast<Fn>(sym);
    }

    void *raw(const char *name) const { return dlsym(handle_, name); }

private:
    void *handle_;
};

inline const Module &korvoudf()
{
    static const Module m("korvoudf.so");
    return m;
}

inline const Module &xpathModule()
{
    static const Module m("xpath.so");
    return m;
}

// The databases hold WIN1251; glibc's converter is an independent reference for the bytes,
// so a wrong entry in the modules' own tables cannot hide behind the same table here.
inline std::string cp1251(std::string_view utf8)
{
    iconv_t cd = iconv_open("CP1251", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1))
        throw std::runtime_error("iconv CP1251 unavailable");
    std::string out(utf8.size(), '\0');
    char *in = const_cast<char *>(utf8.data());
    size_t inLeft = utf8.size();
    char *dst = out.data();
    size_t outLeft = out.size();
    const size_t rc = iconv(cd, &in, &inLeft, &dst, &outLeft);
    iconv_close(cd);
    if (rc == static_cast<size_t>(-1))
        throw std::runtime_error("text not representable in CP1251");
    out.resize(out.size() - outLeft);
    return out;
}

} // namespace udftest

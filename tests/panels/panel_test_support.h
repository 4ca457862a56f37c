#pragma once

#include <functional>
#include <string>
#include <vector>

#include "foundation/entry.h"

// An owned list of entries made by hand.
class PanelEntries {
public:
    PanelEntries() = default;
    PanelEntries(const PanelEntries&) = delete;
    PanelEntries& operator=(const PanelEntries&) = delete;
    ~PanelEntries();

    entry* Add(const wchar_t* name, char group, int64_t size = 0, int64_t seconds = 0,
               int32_t nanoseconds = 0);
    entry** Data() { return entries_.data(); }
    int Count() const { return static_cast<int>(entries_.size()); }
    std::vector<std::wstring> Names() const;

private:
    std::vector<entry*> entries_;
};

// A temporary directory removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path_; }
    std::wstring WidePath() const;
    // Paths are relative to the directory.
    void File(const std::string& name, size_t size = 0) const;
    void Dir(const std::string& name) const;
    void Link(const std::string& name, const std::string& target) const;
    void Remove(const std::string& name) const;
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Runs body in a child process that drops to uid and gid 65534; answers the child's exit status
// (body's answer), or -1 when the child did not end normally.
int RunAsNobody(const std::function<int()>& body);

// Names of the panel's entries in their order.
struct TPanel;
std::vector<std::wstring> EntryNames(const TPanel& panel);
std::wstring CurrentName(const TPanel& panel);

// What the upload tests share: a host that counts finished queued uploads,
// files to upload, and readers of the console host's form parts.
#pragma once
#include <gtest/gtest.h>

#include <json/json.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "team_http_fixtures.h"
#include "text_convert.h"

namespace consoletest {

// A host of the fourth interface: its pool size and speed limit, and each
// OnRequestDone as it came, from whichever pool thread.
class QueueHost : public TestCallback {
public:
    struct Done {
        std::wstring tag;
        bool success;
        std::string reply;
    };

    int GetPoolThreadCount() override { return poolThreads; }
    int GetUploadSpeedLimit() override { return speedLimit; }
    void OnRequestDone(const wchar_t* tag, bool success, std::string reply) override {
        std::lock_guard<std::mutex> hold(mutex_);
        done_.push_back({tag ? tag : L"<null>", success, reply});
        changed_.notify_all();
    }

    // True once n uploads have ended; never sleeps, waits on the change.
    bool WaitDone(size_t n, int deadlineMs = testsupport::kHangGuardMs) {
        std::unique_lock<std::mutex> hold(mutex_);
        return changed_.wait_for(hold, std::chrono::milliseconds(deadlineMs), [&] { return done_.size() >= n; });
    }
    std::vector<Done> DoneList() {
        std::lock_guard<std::mutex> hold(mutex_);
        return done_;
    }

    int poolThreads = 1;
    int speedLimit = 0;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Done> done_;
};

// Files of exact bytes in a scratch folder.
class UploadFiles {
public:
    std::wstring Make(const std::wstring& name, const std::string& bytes) {
        std::wstring path = dir_.File(name);
        HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                  nullptr);
        EXPECT_NE(file, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        if (!bytes.empty()) WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr);
        CloseHandle(file);
        EXPECT_EQ(written, bytes.size());
        return path;
    }
    std::string MakeNarrow(const std::wstring& name, const std::string& bytes) {
        return testsupport::WideToUtf8(Make(name, bytes));
    }
    std::wstring Missing(const std::wstring& name) const { return dir_.File(name); }

private:
    testsupport::ScratchDir dir_;
};

inline std::string HexOf(const std::string& bytes) { return HexLower(bytes.data(), bytes.size()); }

// "name" or "name<filename>" per form part, in the order they came.
inline std::vector<std::string> FormLayout(const Json::Value& record) {
    std::vector<std::string> parts;
    for (const Json::Value& part : record["form"]) {
        std::string text = part["name"].asString();
        if (!part["filename"].isNull()) text += "<" + part["filename"].asString() + ">";
        parts.push_back(text);
    }
    return parts;
}

inline const Json::Value& FormPart(const Json::Value& record, const std::string& name) {
    static const Json::Value none;
    for (const Json::Value& part : record["form"])
        if (part["name"].asString() == name) return part;
    return none;
}

inline std::string Param(const Json::Value& record, const std::string& key) {
    for (const Json::Value& pair : record["params"])
        if (pair[0].asString() == key) return pair[1].asString();
    return "<none>";
}

}  // namespace consoletest

#pragma once
// Shared set-up for the window tests: a private settings folder per test and captured boxes.

#include "platform/paths.h"
#include "settings/inifile.h"
#include "widgets/messagebox.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <filesystem>
#include <memory>
#include <system_error>

namespace qvxtest {

struct TSandbox {
    std::unique_ptr<QTemporaryDir> dir = std::make_unique<QTemporaryDir>();
    QStringList messages;
    QMessageBox::StandardButton answer = QMessageBox::Yes;

    TSandbox() {
        qputenv("XDG_DATA_HOME", QFile::encodeName(dir->path()));
        // Searches and the settings dialog use a cache of their own, never the user's.
        qputenv("XDG_CACHE_HOME", QFile::encodeName(dir->path() + QStringLiteral("/cache")));
        // The OpenCL driver (PoCL) picks its kernel cache folder once per process, under the
        // cache folder of that moment: one that outlives every sandbox.
        static QTemporaryDir openCLCache;
        qputenv("POCL_CACHE_DIR", QFile::encodeName(openCLCache.path()));
        qvx::SetMessageHook(
            [this](qvx::TMessageKind, const QString& text, QMessageBox::StandardButtons) {
                messages.append(text);
                return answer;
            });
    }
    ~TSandbox() {
        qvx::SetMessageHook({});
        // Qt cannot remove names that are not valid UTF-8; the byte-path removal can.
        std::error_code ignored;
        std::filesystem::remove_all(QFile::encodeName(dir->path()).toStdString(), ignored);
    }

    QString IniPath() const { return qvx::SettingsFileName(); }

    /// Writes an INI file by hand (UTF-8, LF), as a person would.
    void WriteIni(const QByteArray& text) const {
        QFile f(IniPath());
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write(text);
    }
    QByteArray IniBytes() const {
        QFile f(IniPath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    qvx::TIniFile Ini() const { return qvx::TIniFile(IniPath()); }
};

} // namespace qvxtest

#pragma once

#include <QString>

/// A value read from the configuration file.
struct TConfigurationIniValue {
    QString Value;

    /// `Value` read as a decimal integer (optional sign, surrounding blanks allowed); 0 when it is empty,
    /// not an integer or outside the 32-bit range.
    int AsInteger() const;
};

/// Accessor of the configuration file "Kolm.Inventory.ini" beside the executable.
///
/// The file follows Windows INI semantics, because it is shared with Windows installations: section and
/// key names are case-insensitive, blanks around names and values are ignored, a value in matching single
/// or double quotes loses them, lines starting with ";" are comments, and the first occurrence of a section
/// and of a key wins. Text is read as UTF-16 or UTF-8 when the file starts with a byte-order mark, as UTF-8
/// when it is valid UTF-8, and otherwise in the ANSI code page (Windows-1252).
///
/// Nothing is cached: every call opens, reads (or writes) and closes the file.
class TConfigurationIni {
public:
    /// The accessor of "Kolm.Inventory.ini" in the directory of the running executable.
    TConfigurationIni();
    /// The accessor of another file (tests, tools).
    explicit TConfigurationIni(QString AFileName);

    /// The file name "Kolm.Inventory.ini" in the executable's directory, not the working directory.
    static QString DefaultFileName();

    const QString &FileName() const { return FFileName; }

    /// The key's text; empty when the file, the section or the key is missing.
    TConfigurationIniValue Get(const QString &ASection, const QString &AName) const;

    /// Writes the key: replaces the first occurrence's value, or adds the key at the end of its section,
    /// or adds the section at the end of the file; other lines stay as they are. The file keeps its encoding
    /// and line breaks. Raises `Exception` when the file cannot be written.
    void Set(const QString &ASection, const QString &AName, const QString &AValue) const;
    /// Writes the decimal text of `AValue`.
    void Set(const QString &ASection, const QString &AName, int AValue) const;

    /// True when "HostName" in "Connection" is empty or, when it is not, "Port" is empty.
    bool RemoteParamsIsEmpty() const;

private:
    QString FFileName;
};

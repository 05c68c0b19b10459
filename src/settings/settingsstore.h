#pragma once
// Where the settings live and the names they are stored under.

#include <QString>
#include <QStringList>

namespace qvx {

namespace ini {
inline const QString Display = QStringLiteral("Display");
inline const QString Scaling = QStringLiteral("Scaling");
inline const QString Options = QStringLiteral("Options");
inline const QString LocationMyPictures = QStringLiteral("Location My Pictures");
inline const QString LocationMyDocuments = QStringLiteral("Location My Documents");
inline const QString LocationComputer = QStringLiteral("Location Computer");
inline const QString LocationFolder = QStringLiteral("Location specified folder");
inline const QString FindFolder = QStringLiteral("Find folder");
inline const QString PreviewWidth = QStringLiteral("Preview width");
inline const QString Window = QStringLiteral("Window");
inline const QString FileTypes = QStringLiteral("File types");
inline const QString FileTypePrefix = QStringLiteral("File type ");
inline const QString CompareOptions = QStringLiteral("Compare options");
inline const QString ResampleX = QStringLiteral("Resample X");
inline const QString ResampleY = QStringLiteral("Resample Y");
inline const QString Resampler = QStringLiteral("Resampler");
inline const QString PixelDifference = QStringLiteral("Pixel difference tolerance");
inline const QString AlphaTolerance = QStringLiteral("Alpha tolerance");
inline const QString RedTolerance = QStringLiteral("Red tolerance");
inline const QString GreenTolerance = QStringLiteral("Green tolerance");
inline const QString BlueTolerance = QStringLiteral("Blue tolerance");
inline const QString UseOpenCL = QStringLiteral("Use OpenCL");
inline const QString OpenCLPlatform = QStringLiteral("OpenCL platform");
inline const QString OpenCLDevice = QStringLiteral("OpenCL device");
inline const QString OpenCLLowMemory = QStringLiteral("OpenCL low memory mode");
inline const QString Cache = QStringLiteral("Cache");
inline const QString UseCache = QStringLiteral("Use cache");
inline const QString CacheSizeLimitMB = QStringLiteral("Size limit MB");
inline const QString MoreMatching = QStringLiteral("More matching");
inline const QString RotatedAndMirrored = QStringLiteral("Rotated and mirrored copies");
inline const QString ApplyExifOrientation = QStringLiteral("Apply EXIF orientation");
inline const QString GreyCopies = QStringLiteral("Grey copies");
inline const QString TransparentPictures = QStringLiteral("Transparent pictures");
inline const QString GroupsWithoutChaining = QStringLiteral("Groups without chaining");
inline const QString Misc = QStringLiteral("Misc");
inline const QString Version = QStringLiteral("Version");
inline const QString SearchPriority = QStringLiteral("Priority of the search");
} // namespace ini

class TIniFile;

/// Folders whose pictures a selection never picks (section "Reference folders", keys "Count"
/// and "Folder 0", "Folder 1", ...).
QStringList ReadReferenceFolders(const TIniFile& ini);
void WriteReferenceFolders(TIniFile& ini, const QStringList& folders);
/// Folders the new pictures of every search are checked against (section "Collection
/// folders", the same keys).
QStringList ReadCollectionFolders(const TIniFile& ini);
void WriteCollectionFolders(TIniFile& ini, const QStringList& folders);

/// The settings folder's "Debug loading crash file name.txt".
QString DebugCrashFileName();

/// "Move to folders.txt" in the settings folder.
QString MoveToFoldersFileName();

/// "Decoding problems.log" in the settings folder: the pictures of the last search that could
/// not be decoded safely, and why.
QString DecodeProblemsLogName();

/// "Decoder messages.log" in the settings folder: what the decoders said, in debug mode.
QString DecoderMessagesLogName();

/// Pixels per inch a fixed "Scaling" may ask for.
constexpr int MinimumScaling = 48;
constexpr int MaximumScaling = 480;

/// The "Scaling" value read once before any window exists (0 = automatic); a value outside
/// MinimumScaling to MaximumScaling counts as 0.
int ReadScalingSetting(const QString& iniFileName);

} // namespace qvx

#include "results/xmlexport.h"

#include "platform/atomicfile.h"
#include "platform/files.h"

#include <QFile>
#include <QXmlStreamWriter>

namespace qvx {

namespace {

// XML 1.0 cannot carry most control characters; a Linux file name can.
QString XmlSafe(const std::string& bytes) {
    QString text = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    for (QChar& c : text) {
        const char16_t u = c.unicode();
        if ((u < 0x20 && u != 0x09 && u != 0x0A && u != 0x0D) || u == 0xFFFE || u == 0xFFFF)
            c = QChar(QChar::ReplacementCharacter);
    }
    // Lone surrogates cannot be encoded either.
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            ++i;
        } else if (text[i].isSurrogate()) {
            text[i] = QChar(QChar::ReplacementCharacter);
        }
    }
    return text;
}

// A parser turns a carriage return in text (alone or before a line feed) into a line feed;
// written as a character reference it reads back as itself. Tabs and line feeds in element
// text are kept as they are.
void WriteTextElement(QXmlStreamWriter& xml, const QString& name, const QString& text) {
    xml.writeStartElement(name);
    qsizetype start = 0;
    for (qsizetype cr = text.indexOf(QLatin1Char('\r')); cr >= 0;
         cr = text.indexOf(QLatin1Char('\r'), start)) {
        if (cr > start)
            xml.writeCharacters(text.mid(start, cr - start));
        xml.writeEntityReference(QStringLiteral("#13"));
        start = cr + 1;
    }
    if (start < text.size() || start == 0)
        xml.writeCharacters(text.mid(start));
    xml.writeEndElement();
}

} // namespace

std::string XmlOutputPath(const std::string& fileName) {
    const size_t slash = fileName.find_last_of('/');
    const size_t dot = fileName.find_last_of('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        return fileName.substr(0, dot) + ".xml";
    return fileName + ".xml";
}

QByteArray ResultsXmlDocument(const TXmlGroups& groups) {
    QByteArray out("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n");
    QByteArray body;
    QXmlStreamWriter xml(&body);
    xml.setAutoFormatting(true);
    xml.setAutoFormattingIndent(2);
    xml.writeStartElement(QStringLiteral("XML"));
    xml.writeStartElement(QStringLiteral("Duplicates"));
    for (size_t g = 0; g < groups.size(); ++g) {
        xml.writeStartElement(QStringLiteral("Match%1").arg(g + 1));
        int k = 1;
        for (const TXmlPicture& picture : groups[g]) {
            xml.writeStartElement(QStringLiteral("File%1").arg(k++));
            WriteTextElement(xml, QStringLiteral("FileName"), XmlSafe(picture.FileName));
            xml.writeTextElement(QStringLiteral("FileSize"),
                                 QString::number(FileSizeByName(picture.FileName)));
            xml.writeTextElement(QStringLiteral("Width"), QString::number(picture.Width));
            xml.writeTextElement(QStringLiteral("Height"), QString::number(picture.Height));
            xml.writeEndElement();
        }
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndElement();
    // Auto-formatting starts the first element on a fresh line; the declaration has its own.
    while (!body.isEmpty() && (body.front() == '\n' || body.front() == '\r'))
        body.remove(0, 1);
    out += body;
    if (!out.endsWith('\n'))
        out += '\n';
    return out;
}

bool SaveResultsXml(const std::string& fileName, const TXmlGroups& groups, QString* error) {
    const std::string path = XmlOutputPath(fileName);
    QString reason;
    if (!WriteFileAtomicallyNative(QByteArray::fromStdString(path), ResultsXmlDocument(groups),
                                   &reason)) {
        if (error)
            *error = QStringLiteral("Unable to write the XML file %1: %2")
                         .arg(QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size())),
                              reason);
        return false;
    }
    return true;
}

} // namespace qvx

// What an INDI server sends, as the client reads it: the XML stream cut into pieces of changing
// size, BLOBs (base64, zlib-compressed ".z"), deletions, and the image paths a camera reports.
// No crash, no BLOB above the client's limit, a bounded number of properties, numbers finite,
// and no server-given path taken unless it is a file in the image folder.
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cmath>

#include "automation/indi/fitsfiles.h"
#include "automation/indi/indiclient.h"
#include "automation/indi/indisession.h"
#include "fuzzsupport.h"

using namespace sl::automation::indi;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir folder;
    const QByteArray in = sl::fuzz::bytes(data, size);
    // The first byte sets the size of the pieces the stream arrives in (1 to 256 bytes, or all).
    const qsizetype piece = size > 0 && data[0] != 0 ? data[0] : in.size() + 1;
    const QString canonical = QFileInfo(folder.path()).canonicalFilePath();

    Client c;
    int blobs = 0;
    c.onBlob = [&](const Property&, const Element& e) {
        SL_FUZZ_CHECK(e.blob.size() <= Client::kMaxBlob, "a BLOB within the limit");
        ++blobs;
        QString why;
        saveFitsBlob(e.blob, e.format, QDir(folder.path()).filePath(QStringLiteral("blob.FIT")), &why);
    };
    c.onProperty = [&](const Property& p) {
        for (const Element& e : p.elements) {
            SL_FUZZ_CHECK(std::isfinite(e.number), "numbers are finite");
            if (p.kind == Kind::Text) {
                QString why;
                if (acceptedUploadPath(e.text, folder.path(), &why))
                    SL_FUZZ_CHECK(QFileInfo(QFileInfo(e.text).absolutePath()).canonicalFilePath() == canonical,
                                  "a path taken is in the image folder");
            }
        }
    };
    c.onDelete = [](const QString&, const QString&) {};
    for (qsizetype at = 1; at < in.size() && c.link() != Client::Link::Lost; at += piece)
        c.feed(in.mid(at, piece));
    SL_FUZZ_CHECK(c.devices().size() <= Client::kMaxProperties, "a bounded number of devices");
    SL_FUZZ_CHECK(c.messages().size() <= 200, "a bounded number of messages");
    // Nothing appears in the image folder but what this target wrote itself.
    for (const QString& name : QDir(folder.path()).entryList(QDir::Files | QDir::Hidden | QDir::System))
        SL_FUZZ_CHECK(name == u"blob.FIT", "no other file in the image folder");
    return 0;
}

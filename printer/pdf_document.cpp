// The printer module: a printer job as a PDF document, written with libqpdf.
// libqpdf lays out the objects, the cross-reference table and the
// Flate-compressed streams; the page and image dictionaries are ours.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>

// Nothing here uses the old PointerHolder; saying so keeps libqpdf's
// transition warning out of the build.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/Pl_Flate.hh>
#include <qpdf/Pl_Function.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <unistd.h>

#include <ctime>

#include "printer/image_coding.h"
#include "win32/print_module.h"

namespace q9win {

namespace {

// The file is written in chunks of this size, each one WriteFile of the
// stand-in's, so that a failing write can be injected at any point.
constexpr size_t OUTPUT_CHUNK = size_t(1) << 16;

struct ChunkedOutput {
    HANDLE file = 0;
    std::vector<uint8_t> buffer;

    void Write(const unsigned char *data, size_t size) {
        while (size > 0) {
            size_t room = OUTPUT_CHUNK - buffer.size();
            size_t take = size < room ? size : room;
            buffer.insert(buffer.end(), data, data + take);
            data += take;
            size -= take;
            if (buffer.size() == OUTPUT_CHUNK) Flush();
        }
    }

    // Throws on failure: libqpdf unwinds the write and we report it.
    void Flush() {
        if (buffer.empty()) return;
        errno = 0;
        DWORD written = 0;
        if (!WriteFile(file, buffer.data(), DWORD(buffer.size()), &written, nullptr) || written != buffer.size())
            throw std::runtime_error(std::string("cannot write the output: ") +
                                     (errno ? std::strerror(errno) : "the write failed"));
        buffer.clear();
    }
};

// A number for a content stream: at most four decimals, no trailing zeros.
std::string Number(double value) {
    char text[48];
    std::snprintf(text, sizeof text, "%.4f", value);
    std::string number = text;
    while (number.back() == '0') number.pop_back();
    if (number.back() == '.') number.pop_back();
    if (number == "-0") number = "0";
    return number;
}

// The stream of one image: its coded samples, read from the spool as
// libqpdf writes them out, with the filter that decodes them.
QPDFObjectHandle ImageObject(QPDF &pdf, const PlacedImage &image, int spool) {
    QPDFObjectHandle stream = pdf.newStream();
    uint64_t offset = image.spoolOffset, bytes = image.spoolBytes;
    QPDFObjectHandle filter, parameters = QPDFObjectHandle::newNull();
    switch (image.coding) {
    case CODING_GROUP4:
        // The encoder codes bit 1 as black: with BlackIs1 the decoded
        // samples are the placed ones, whatever colours the palette gives them.
        filter = QPDFObjectHandle::newName("/CCITTFaxDecode");
        parameters = QPDFObjectHandle::newDictionary();
        parameters.replaceKey("/K", QPDFObjectHandle::newInteger(-1));
        parameters.replaceKey("/Columns", QPDFObjectHandle::newInteger(image.columns));
        parameters.replaceKey("/Rows", QPDFObjectHandle::newInteger(image.rows));
        parameters.replaceKey("/BlackIs1", QPDFObjectHandle::newBool(true));
        break;
    case CODING_DCT: filter = QPDFObjectHandle::newName("/DCTDecode"); break;
    default: filter = QPDFObjectHandle::newName("/FlateDecode"); break;
    }
    stream.replaceStreamData(
        [spool, offset, bytes](Pipeline *pipeline) {
            std::vector<unsigned char> block(size_t(1) << 18);
            uint64_t done = 0;
            while (done < bytes) {
                size_t want = size_t(bytes - done < block.size() ? bytes - done : block.size());
                ssize_t got = ::pread(spool, block.data(), want, off_t(offset + done));
                if (got < 0 && errno == EINTR) continue;
                if (got <= 0) throw std::runtime_error("cannot read the print spool back");
                pipeline->write(block.data(), size_t(got));
                done += uint64_t(got);
            }
            pipeline->finish();
        },
        filter, parameters);
    QPDFObjectHandle dictionary = stream.getDict();
    dictionary.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    dictionary.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
    dictionary.replaceKey("/Width", QPDFObjectHandle::newInteger(image.columns));
    dictionary.replaceKey("/Height", QPDFObjectHandle::newInteger(image.rows));
    if (image.bitsPerPixel == 24) {
        dictionary.replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceRGB"));
        dictionary.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
    } else {
        // Every index the depth can hold has a colour, so no sample falls
        // outside the table.
        QPDFObjectHandle space = QPDFObjectHandle::newArray();
        space.appendItem(QPDFObjectHandle::newName("/Indexed"));
        space.appendItem(QPDFObjectHandle::newName("/DeviceRGB"));
        space.appendItem(QPDFObjectHandle::newInteger(long(image.palette.size() / 3) - 1));
        space.appendItem(QPDFObjectHandle::newString(
            std::string(reinterpret_cast<const char *>(image.palette.data()), image.palette.size())));
        dictionary.replaceKey("/ColorSpace", space);
        dictionary.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(image.bitsPerPixel));
    }
    return stream;
}

// A PDF date of now, in universal time: D:YYYYMMDDHHmmSSZ.
std::string PdfDateNow() {
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "D:%Y%m%d%H%M%SZ", &parts);
    return text;
}

// The page's drawing: each image's unit square mapped onto its device
// rectangle, device pixels turned into points from the bottom-left corner.
// The image's first row is the top of the unit square, so a positive device
// height (rows going down the sheet) needs no flip.
std::string PageContents(const PrinterSetup &setup, const PrintedPage &page) {
    double scale = 72.0 / setup.dpi;
    std::string contents;
    for (size_t i = 0; i < page.images.size(); ++i) {
        const PlacedImage &image = page.images[i];
        double left = image.x * scale;
        double width = image.width * scale;
        double height = image.height * scale;
        double bottom = setup.heightPoints - (double(image.y) + image.height) * scale;
        contents += "q " + Number(width) + " 0 0 " + Number(height) + " " + Number(left) + " " + Number(bottom) +
                    " cm /Im" + std::to_string(i + 1) + " Do Q\n";
    }
    return contents;
}

void AddPage(QPDF &pdf, QPDFPageDocumentHelper &document, const PrinterSetup &setup, const PrintedPage &page,
             int spool) {
    QPDFObjectHandle images = QPDFObjectHandle::newDictionary();
    for (size_t i = 0; i < page.images.size(); ++i)
        images.replaceKey("/Im" + std::to_string(i + 1),
                          pdf.makeIndirectObject(ImageObject(pdf, page.images[i], spool)));
    QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
    resources.replaceKey("/XObject", images);

    QPDFObjectHandle::Rectangle sheet(0, 0, setup.widthPoints, setup.heightPoints);
    QPDFObjectHandle pageObject = QPDFObjectHandle::newDictionary();
    pageObject.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
    pageObject.replaceKey("/MediaBox", QPDFObjectHandle::newArray(sheet));
    pageObject.replaceKey("/Resources", resources);
    pageObject.replaceKey("/Contents", pdf.newStream(PageContents(setup, page)));
    document.addPage(QPDFPageObjectHelper(pdf.makeIndirectObject(pageObject)), false);
}

bool WriteDocument(const PrinterSetup &setup, const std::vector<PrintedPage> &pages, int spool,
                   const DocumentInfo &info, HANDLE file, std::string *reason) {
    ChunkedOutput output;
    output.file = file;
    output.buffer.reserve(OUTPUT_CHUNK);
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.emptyPDF();
        QPDFPageDocumentHelper document(pdf);
        for (const PrintedPage &page : pages) AddPage(pdf, document, setup, page, spool);
        QPDFObjectHandle about = QPDFObjectHandle::newDictionary();
        if (!info.title.empty()) about.replaceKey("/Title", QPDFObjectHandle::newUnicodeString(info.title));
        about.replaceKey("/Producer", QPDFObjectHandle::newUnicodeString(info.producer));
        about.replaceKey("/CreationDate", QPDFObjectHandle::newString(PdfDateNow()));
        pdf.getTrailer().replaceKey("/Info", pdf.makeIndirectObject(about));
        Pl_Function sink("printer output", nullptr,
                         [&output](unsigned char const *data, size_t size) { output.Write(data, size); });
        QPDFWriter writer(pdf);
        writer.setOutputPipeline(&sink);
        // The images are coded already: they go out as they are, and only
        // the page contents are compressed here.  Object streams (PDF 1.5)
        // hold the small dictionaries in one compressed stream.
        writer.setDecodeLevel(qpdf_dl_none);
        writer.setCompressStreams(true);
        writer.setMinimumPDFVersion("1.5");
        writer.setObjectStreamMode(qpdf_o_generate);
        Pl_Flate::setCompressionLevel(1);
        writer.write();
        output.Flush();
        return true;
    } catch (const std::exception &failure) {
        *reason = failure.what();
    } catch (...) {
        *reason = "the PDF could not be made";
    }
    return false;
}

}  // namespace

}  // namespace q9win

namespace q9print {
int SubmitToQueue(const void *pdf, size_t size, const std::string &queue, const std::string &title,
                  std::string *reason);
std::string DefaultQueue();
}  // namespace q9print

namespace q9win {
namespace {

const PrintModuleApi MODULE_API = {
    PRINT_MODULE_VERSION,  q9print::BeginImage, q9print::CodeRow,       q9print::FinishImage,
    q9print::AbandonImage, WriteDocument,       q9print::SubmitToQueue, q9print::DefaultQueue,
};

}  // namespace
}  // namespace q9win

extern "C" __attribute__((visibility("default"))) const q9win::PrintModuleApi *q9print_ModuleApi() {
    return &q9win::MODULE_API;
}

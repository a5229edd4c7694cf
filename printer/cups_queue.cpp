// Sending a finished job to a CUPS queue through libcups: a job is created on
// the destination, the PDF document sent as its one document, and the job's
// id handed back.  The scheduler is the one libcups finds (CUPS_SERVER, the
// client configuration, else the local one).
#include <cups/cups.h>

#include <string>

namespace q9print {
namespace {

std::string CupsWords() {
    const char *words = cupsLastErrorString();
    return words && *words ? words : "the scheduler gave no reason";
}

// libcups keeps the scheduler it found first; each job looks again, so a
// changed CUPS_SERVER (or client configuration) is seen.
void FindScheduler() { cupsSetServer(nullptr); }

}  // namespace

int SubmitToQueue(const void *pdf, size_t size, const std::string &queue, const std::string &title,
                  std::string *reason) {
    FindScheduler();
    cups_dest_t *dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, queue.empty() ? nullptr : queue.c_str(), nullptr);
    if (!dest) {
        *reason = queue.empty() ? "CUPS has no default destination: " + CupsWords()
                                : "no CUPS queue named " + queue + ": " + CupsWords();
        return 0;
    }
    int job = 0;
    cups_dinfo_t *info = nullptr;
    const std::string name = dest->name;
    // A stopped queue would take the job and hold it: refuse it instead, so
    // that a job reported as sent is one that prints.
    const char *state = cupsGetOption("printer-state", dest->num_options, dest->options);
    if (state && std::string(state) == "5") {
        const char *why = cupsGetOption("printer-state-message", dest->num_options, dest->options);
        *reason = "the CUPS queue " + name + " is stopped" + (why && *why ? std::string(": ") + why : std::string());
        cupsFreeDests(1, dest);
        return 0;
    }
    info = cupsCopyDestInfo(CUPS_HTTP_DEFAULT, dest);
    if (!info) {
        *reason = "the CUPS queue " + name + " cannot be asked about: " + CupsWords();
    } else if (cupsCreateDestJob(CUPS_HTTP_DEFAULT, dest, info, &job, title.c_str(), 0, nullptr) >
                   IPP_STATUS_OK_IGNORED_OR_SUBSTITUTED ||
               job <= 0) {
        *reason = "the CUPS queue " + name + " refused the job: " + CupsWords();
        job = 0;
    } else if (cupsStartDestDocument(CUPS_HTTP_DEFAULT, dest, info, job, title.c_str(), CUPS_FORMAT_PDF, 0, nullptr,
                                     1) != HTTP_STATUS_CONTINUE) {
        *reason = "the CUPS queue " + name + " refused the document: " + CupsWords();
        cupsCancelDestJob(CUPS_HTTP_DEFAULT, dest, job);
        job = 0;
    } else {
        const char *bytes = static_cast<const char *>(pdf);
        bool sent = true;
        for (size_t done = 0; sent && done < size;) {
            size_t piece = size - done < (size_t(1) << 16) ? size - done : (size_t(1) << 16);
            sent = cupsWriteRequestData(CUPS_HTTP_DEFAULT, bytes + done, piece) == HTTP_STATUS_CONTINUE;
            done += piece;
        }
        ipp_status_t finished = cupsFinishDestDocument(CUPS_HTTP_DEFAULT, dest, info);
        if (!sent || finished > IPP_STATUS_OK_IGNORED_OR_SUBSTITUTED) {
            *reason = "the CUPS queue " + name + " did not take the document: " + CupsWords();
            cupsCancelDestJob(CUPS_HTTP_DEFAULT, dest, job);
            job = 0;
        }
    }
    if (info) cupsFreeDestInfo(info);
    cupsFreeDests(1, dest);
    return job;
}

std::string DefaultQueue() {
    FindScheduler();
    cups_dest_t *dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, nullptr, nullptr);
    if (!dest) return "";
    std::string name = dest->name;
    cupsFreeDests(1, dest);
    return name;
}

}  // namespace q9print

// asio-host: a command-line ASIO host. See CommandLine::usage().
#include "asionames.h"
#include "commandline.h"
#include "driverinstance.h"
#include "driverregistry.h"
#include "driverreport.h"
#include "jsonwriter.h"
#include "moduleregistration.h"
#include "reportoutput.h"
#include "streamreport.h"
#include "streamsession.h"

#include <csignal>
#include <cstdio>

using namespace asiohost;

namespace {

// The exit codes are 0 for success, 1 when a command ran but failed, and 2 when the command line
// could not be used.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

void onSignal(int) {
    // This only asks the running session to stop; the release and report that follow run() in
    // stream() still take place once run() returns.
    StreamSession::requestStop();
}

// With JSON, a failure is still a single object on the report output, {"ok":false,"error":...};
// otherwise it goes to stderr. It returns 1 so callers can write return fail(...).
int fail(bool json, const std::string& message) {
    if (json) {
        JsonWriter w;
        w.beginObject().field("ok", false).field("error", message).endObject();
        ReportOutput::write(w.text() + "\n");
    } else {
        std::fprintf(stderr, "asio-host: %s\n", message.c_str());
    }
    return kExitFailed;
}

int registration(const CommandLine& cl) {
    const bool reg = cl.command() == CommandLine::Command::Register;
    const char* entry = reg ? "DllRegisterServer" : "DllUnregisterServer";
    const ModuleRegistration::Result r = ModuleRegistration::run(
        cl.argument(), reg ? ModuleRegistration::Action::Register : ModuleRegistration::Action::Unregister);
    // When r.called is false the entry point was never reached and r.why says why; these errors
    // are written as plain text on stderr.
    if (!r.called)
        return fail(false, r.why);
    ReportOutput::write(std::string(entry) + " of " + cl.argument() + " returned " + hresultText(r.result) +
                        "\n");
    // The exit code follows the entry point's HRESULT, and any success code, S_FALSE included,
    // gives 0.
    return SUCCEEDED(r.result) ? kExitOk : kExitFailed;
}

int list(const CommandLine& cl) {
    const std::vector<InstalledDriver> drivers = DriverRegistry::list();
    // JSON lists every subkey, with a missing CLSID or module written as an empty string.
    if (cl.json()) {
        JsonWriter w;
        w.beginObject().key("drivers").beginArray();
        for (const InstalledDriver& d : drivers) {
            w.beginObject();
            w.field("name", d.name);
            w.field("description", d.description);
            w.field("clsid", d.classIdText);
            w.field("module", d.modulePath);
            w.endObject();
        }
        w.endArray().endObject();
        ReportOutput::write(w.text() + "\n");
        return kExitOk;
    }
    // An empty list is not an error, so the exit code stays 0.
    if (drivers.empty()) {
        ReportOutput::write(
            "No ASIO driver is installed (HKEY_LOCAL_MACHINE\\SOFTWARE\\ASIO has no entries).\n");
        return kExitOk;
    }
    std::string t;
    for (const InstalledDriver& d : drivers) {
        t += d.name + "\n";
        t += "  Description: " + d.description + "\n";
        t += "  CLSID:       " + (d.classIdText.empty() ? std::string("(missing)") : d.classIdText) + "\n";
        t += "  Module:      " + (d.modulePath.empty() ? std::string("(not registered)") : d.modulePath) +
             "\n";
    }
    ReportOutput::write(t);
    return kExitOk;
}

int info(const CommandLine& cl) {
    InstalledDriver installed;
    std::string why;
    if (!DriverRegistry::find(cl.argument(), &installed, &why))
        return fail(cl.json(), why);
    DriverInstance instance;
    if (!instance.create(installed, &why))
        return fail(cl.json(), why);
    DriverReport report(installed);
    // collect() runs init itself, so info makes no separate init call.
    report.collect(instance.driver());
    // Release comes before output so the report can include the final count and the
    // DllCanUnloadNow result.
    const DriverInstance::ReleaseResult released = instance.release();
    report.setRelease(released.finalCount, released.canUnloadKnown, released.canUnload);
    if (cl.json()) {
        JsonWriter w;
        report.writeJson(w);
        ReportOutput::write(w.text() + "\n");
    } else {
        ReportOutput::write(report.text());
    }
    // A driver that loads but fails init still gets its full report, yet the exit code is 1.
    return report.initialised() ? kExitOk : kExitFailed;
}

int stream(const CommandLine& cl) {
    InstalledDriver installed;
    std::string why;
    if (!DriverRegistry::find(cl.argument(), &installed, &why))
        return fail(cl.json(), why);
    DriverInstance instance;
    if (!instance.create(installed, &why))
        return fail(cl.json(), why);
    IASIO* driver = instance.driver();
    // Unlike info, stream needs a working device, so a failed init ends here, with the driver's
    // own message attached when it gave one.
    if (driver->init(nullptr) != ASIOTrue) {
        char message[256] = {};
        driver->getErrorMessage(message);
        // Forcing the last byte to zero bounds the message even if the driver wrote no terminator.
        message[sizeof(message) - 1] = '\0';
        instance.release();
        return fail(cl.json(), "init returned ASIOFalse: the driver could not open its device" +
                                   (message[0] != '\0' ? std::string(" (") + message + ")" : std::string()));
    }
    char name[256] = {};
    driver->getDriverName(name);
    name[sizeof(name) - 1] = '\0';
    // The name and version are read before streaming so the report can show them after the driver
    // is released.
    const int32_t version = driver->getDriverVersion();

    // The session outlives the driver object: a driver may call back from its
    // own threads until its final release has ended them.
    StreamSession session(driver, cl.streamOptions());
    // The handlers are installed only just before run(), so an interrupt during loading or init
    // still ends the process the default way.
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    const StreamSession::Outcome outcome = session.run();
    const DriverInstance::ReleaseResult released = instance.release();

    StreamReport report(installed, name, version, cl.streamOptions(), outcome, session);
    report.setRelease(released.finalCount, released.canUnloadKnown, released.canUnload);
    if (cl.json()) {
        JsonWriter w;
        report.writeJson(w);
        ReportOutput::write(w.text() + "\n");
    } else {
        ReportOutput::write(report.text());
    }
    // Success needs both outcome.ok and an empty outcome.error.
    return outcome.ok && outcome.error.empty() ? kExitOk : kExitFailed;
}

} // namespace

int main(int argc, char** argv) {
    CommandLine cl;
    std::string error;
    // A parse error prints the message and the usage to stderr and exits with 2 before
    // ReportOutput::divert() is called.
    if (!cl.parse(argc, argv, &error)) {
        std::fprintf(stderr, "asio-host: %s\n\n%s", error.c_str(), CommandLine::usage().c_str());
        return kExitUsage;
    }
    ReportOutput::divert();
    switch (cl.command()) {
    case CommandLine::Command::Help:
        ReportOutput::write(CommandLine::usage());
        return kExitOk;
    case CommandLine::Command::Register:
    case CommandLine::Command::Unregister:
        return registration(cl);
    case CommandLine::Command::List:
        return list(cl);
    case CommandLine::Command::Info:
        return info(cl);
    case CommandLine::Command::Stream:
        return stream(cl);
    }
    // Reached only for a command value outside the listed cases.
    return kExitUsage;
}

// The run's JSON: the one place its keys are spelled. Each type is written and read by the pair
// of functions nlohmann/json finds by name; an optional figure is null where there is none.
#include "failure.hpp"
#include "model.hpp"

namespace bench {

namespace {

// Json() is null, so an absent figure keeps its key and reads back as absent, while a measured 0
// is written as 0. Leaving the key out instead would make read_optional() throw.
template <typename T>
Json or_null(const std::optional<T> &value)
{
    return value ? Json(*value) : Json();
}

// The inverse of or_null(). Only an explicit null gives an empty optional, and it also clears
// whatever the target held before.
template <typename T>
void read_optional(const Json &json, const char *key, std::optional<T> &value)
{
    // at() throws when the key is missing, so a figure that was never written is an error and not
    // taken for one that was null.
    const Json &field = json.at(key);
    value = field.is_null() ? std::nullopt : std::optional<T>(field.get<T>());
}

// An empty text where the JSON has null: "nothing to say".
Json text_or_null(const std::string &text)
{
    // Null stands for the empty text, and text_of() turns it back, so "" survives the round trip
    // as null.
    return text.empty() ? Json() : Json(text);
}

// The inverse of text_or_null(). A field that is neither null nor text makes get() throw, which
// results_from() reports.
std::string text_of(const Json &field)
{
    return field.is_null() ? "" : field.get<std::string>();
}

}  // namespace

void to_json(Json &json, const ProgramSeen &program)
{
    // The library makes an object of a braced list when each element is a pair that starts with a
    // string. An element of another shape would turn the whole value into an array.
    json = {{"id", program.id},
            {"name", program.name},
            {"unavailable", text_or_null(program.unavailable)}};
}

void from_json(const Json &json, ProgramSeen &program)
{
    // Filled by position, not by name: the three texts must stand in the order in which
    // ProgramSeen declares its members. Two of them swapped would still compile.
    program = {json.at("id").get<std::string>(), json.at("name").get<std::string>(),
               text_of(json.at("unavailable"))};
}

void to_json(Json &json, const Machine &machine)
{
    // The key for the commands spells its 30 percent and 1024 MiB as fixed text. programs_seen()
    // passes the same two numbers to every_command(), and nothing here ties the key to them.
    json = {{"commit", machine.commit},
            {"processor", machine.processor},
            {"virtual_machine", machine.virtual_machine},
            {"processors", machine.processors},
            {"linux", machine.linux_release},
            {"transparent_huge_pages", machine.transparent_huge_pages},
            {"peers", machine.peers},
            {"commands_at_30_percent_and_1024_mib", machine.commands},
            {"programs", machine.programs}};
}

// Assigns member by member, so a throw halfway leaves the machine partly filled. results_from()
// reads into a local object, which is then dropped.
void from_json(const Json &json, Machine &machine)
{
    json.at("commit").get_to(machine.commit);
    json.at("processor").get_to(machine.processor);
    json.at("virtual_machine").get_to(machine.virtual_machine);
    json.at("processors").get_to(machine.processors);
    json.at("linux").get_to(machine.linux_release);
    json.at("transparent_huge_pages").get_to(machine.transparent_huge_pages);
    json.at("peers").get_to(machine.peers);
    json.at("commands_at_30_percent_and_1024_mib").get_to(machine.commands);
    // Each element of the list goes through the ProgramSeen reader above, so one malformed program
    // fails the whole read.
    json.at("programs").get_to(machine.programs);
}

// The figures passed through or_null() must be the same ones that from_json() passes to
// read_optional(). A null met by a plain get_to() into a number throws.
void to_json(Json &json, const DutyRun &run)
{
    json = {{"percent", run.percent},
            {"program", run.program},
            {"run", run.run},
            {"share_percent", run.share_percent},
            {"spread_points", run.spread_points},
            {"steady_s", or_null(run.steady_s)},
            {"waiting_percent", run.waiting_percent},
            {"involuntary_switches", run.involuntary_switches},
            {"stolen_percent", run.stolen_percent},
            {"sleep_late_median_us", or_null(run.sleep_late_median_us)},
            {"sleep_late_mean_us", or_null(run.sleep_late_mean_us)},
            {"sleep_late_most_us", or_null(run.sleep_late_most_us)},
            {"spin_late_mean_us", or_null(run.spin_late_mean_us)},
            {"spin_late_most_us", or_null(run.spin_late_most_us)}};
}

void from_json(const Json &json, DutyRun &run)
{
    json.at("percent").get_to(run.percent);
    json.at("program").get_to(run.program);
    json.at("run").get_to(run.run);
    json.at("share_percent").get_to(run.share_percent);
    json.at("spread_points").get_to(run.spread_points);
    // Null is a result here, not a gap: duty.cpp reads it as infinity, for a load that never
    // became steady. JSON has no number for that.
    read_optional(json, "steady_s", run.steady_s);
    json.at("waiting_percent").get_to(run.waiting_percent);
    json.at("involuntary_switches").get_to(run.involuntary_switches);
    json.at("stolen_percent").get_to(run.stolen_percent);
    read_optional(json, "sleep_late_median_us", run.sleep_late_median_us);
    read_optional(json, "sleep_late_mean_us", run.sleep_late_mean_us);
    read_optional(json, "sleep_late_most_us", run.sleep_late_most_us);
    read_optional(json, "spin_late_mean_us", run.spin_late_mean_us);
    read_optional(json, "spin_late_most_us", run.spin_late_most_us);
}

// The error is the share seen from outside less the reference's own, in points: 30.02 outside
// against 30.00 inside is stored as 0.02. The outside share is not stored, but is the sum of the
// two.
void to_json(Json &json, const ReferenceRun &run)
{
    json = {{"percent", run.percent},
            {"run", run.run},
            {"own_share_percent", run.own_share_percent},
            {"instrument_error_points", run.instrument_error_points},
            {"waiting_percent", run.waiting_percent}};
}

void from_json(const Json &json, ReferenceRun &run)
{
    json.at("percent").get_to(run.percent);
    json.at("run").get_to(run.run);
    json.at("own_share_percent").get_to(run.own_share_percent);
    json.at("instrument_error_points").get_to(run.instrument_error_points);
    json.at("waiting_percent").get_to(run.waiting_percent);
}

// Carries no percentage of its own. The runs beside a busy program share one, which Duty stores
// once under "beside_busy".
void to_json(Json &json, const BusyRun &run)
{
    json = {{"program", run.program},
            {"run", run.run},
            {"share_percent", run.share_percent},
            {"waiting_percent", run.waiting_percent}};
}

void from_json(const Json &json, BusyRun &run)
{
    json.at("program").get_to(run.program);
    json.at("run").get_to(run.run);
    json.at("share_percent").get_to(run.share_percent);
    json.at("waiting_percent").get_to(run.waiting_percent);
}

void to_json(Json &json, const Duty &duty)
{
    // The cross-check and the runs beside a busy program are nested objects spelled out here, with
    // no pair of functions of their own. A key added to either must be added to from_json(Duty)
    // too.
    json = {{"instrument", duty.instrument},
            {"runs_per_share", duty.runs_per_share},
            {"warm_up_s", duty.warm_up_s},
            {"run_s", duty.run_s},
            {"contended_above_waiting_percent", duty.contended_above_waiting_percent},
            {"stray_above_points", duty.stray_above_points},
            {"runs", duty.runs},
            {"reference_runs", duty.reference_runs},
            {"timer_late_us", duty.timer_late_us},
            {"sleep_late_us", duty.sleep_late_us},
            {"cyclictest",
             {{"name", duty.cyclictest.name},
              {"unavailable", text_or_null(duty.cyclictest.unavailable)},
              {"min_avg_max_us", or_null(duty.cyclictest.min_avg_max_us)}}},
            {"beside_busy",
             {{"percent", duty.beside_busy.percent},
              {"neighbour", duty.beside_busy.neighbour},
              {"runs", duty.beside_busy.runs}}},
            {"polled_runs", duty.polled_runs},
            {"polling_errors_points", duty.polling_errors_points}};
}

void from_json(const Json &json, Duty &duty)
{
    json.at("instrument").get_to(duty.instrument);
    json.at("runs_per_share").get_to(duty.runs_per_share);
    json.at("warm_up_s").get_to(duty.warm_up_s);
    json.at("run_s").get_to(duty.run_s);
    json.at("contended_above_waiting_percent").get_to(duty.contended_above_waiting_percent);
    json.at("stray_above_points").get_to(duty.stray_above_points);
    json.at("runs").get_to(duty.runs);
    json.at("reference_runs").get_to(duty.reference_runs);
    json.at("timer_late_us").get_to(duty.timer_late_us);
    json.at("sleep_late_us").get_to(duty.sleep_late_us);
    // Its two nullable fields tell three cases apart: a text in "unavailable" means it could not
    // be started here, figures mean it ran, and null in both means it was there but gave no
    // summary.
    const Json &cyclictest = json.at("cyclictest");
    cyclictest.at("name").get_to(duty.cyclictest.name);
    duty.cyclictest.unavailable = text_of(cyclictest.at("unavailable"));
    read_optional(cyclictest, "min_avg_max_us", duty.cyclictest.min_avg_max_us);
    const Json &beside = json.at("beside_busy");
    beside.at("percent").get_to(duty.beside_busy.percent);
    beside.at("neighbour").get_to(duty.beside_busy.neighbour);
    beside.at("runs").get_to(duty.beside_busy.runs);
    json.at("polled_runs").get_to(duty.polled_runs);
    json.at("polling_errors_points").get_to(duty.polling_errors_points);
}

void to_json(Json &json, const FillRun &run)
{
    json = {{"mib", run.mib},
            {"program", run.program},
            {"fill_s", run.fill_s},
            {"contended", run.contended}};
}

void from_json(const Json &json, FillRun &run)
{
    json.at("mib").get_to(run.mib);
    json.at("program").get_to(run.program);
    json.at("fill_s").get_to(run.fill_s);
    json.at("contended").get_to(run.contended);
}

void to_json(Json &json, const Fill &fill)
{
    // The huge-page mode is stored here and in Machine as well. Each copy is read back from its
    // own place, and nothing here checks that they agree.
    json = {{"sizes_mib", fill.sizes_mib},
            {"runs_per_size", fill.runs_per_size},
            {"huge_page_tunable", fill.huge_page_tunable},
            {"transparent_huge_pages", fill.transparent_huge_pages},
            {"runs", fill.runs}};
}

void from_json(const Json &json, Fill &fill)
{
    json.at("sizes_mib").get_to(fill.sizes_mib);
    json.at("runs_per_size").get_to(fill.runs_per_size);
    json.at("huge_page_tunable").get_to(fill.huge_page_tunable);
    json.at("transparent_huge_pages").get_to(fill.transparent_huge_pages);
    json.at("runs").get_to(fill.runs);
}

void to_json(Json &json, const HoldRun &run)
{
    // All five figures are required: none goes through or_null(), so a null in one of the numbers
    // makes the read throw.
    json = {{"program", run.program},
            {"above_request_kib", run.above_request_kib},
            {"cpu_ns", run.cpu_ns},
            {"context_switches", run.context_switches},
            {"processes", run.processes}};
}

void from_json(const Json &json, HoldRun &run)
{
    json.at("program").get_to(run.program);
    json.at("above_request_kib").get_to(run.above_request_kib);
    json.at("cpu_ns").get_to(run.cpu_ns);
    json.at("context_switches").get_to(run.context_switches);
    json.at("processes").get_to(run.processes);
}

void to_json(Json &json, const Hold &hold)
{
    // The list of runs is converted element by element through the HoldRun functions above, so
    // only their keys need changing when a run gains a figure.
    json = {{"mib", hold.mib}, {"over_s", hold.over_s}, {"runs", hold.runs}};
}

void from_json(const Json &json, Hold &hold)
{
    json.at("mib").get_to(hold.mib);
    json.at("over_s").get_to(hold.over_s);
    json.at("runs").get_to(hold.runs);
}

void to_json(Json &json, const StartRun &run)
{
    json = {{"program", run.program},
            {"executable_kib", run.executable_kib},
            {"runs_us", run.runs_us}};
}

void from_json(const Json &json, StartRun &run)
{
    json.at("program").get_to(run.program);
    json.at("executable_kib").get_to(run.executable_kib);
    json.at("runs_us").get_to(run.runs_us);
}

// Each part is converted by its own to_json(). The five keys must match those in results_from(),
// so a new part has to be added to both.
Json as_json(const Results &results)
{
    return {{"machine", results.machine},
            {"duty", results.duty},
            {"fill", results.fill},
            {"hold", results.hold},
            {"start", results.start}};
}

// Keys it does not know are ignored, but each of the five parts must be there. The parts are read
// in order, so the error names the first problem met, not all of them.
Results results_from(const Json &data)
{
    try {
        Results results;
        data.at("machine").get_to(results.machine);
        data.at("duty").get_to(results.duty);
        data.at("fill").get_to(results.fill);
        data.at("hold").get_to(results.hold);
        data.at("start").get_to(results.start);
        return results;
    } catch (const Json::exception &error) {
        // Json::exception is the base of the library's errors, so a value of the wrong type ends
        // up here as well as a missing key. The library's own text is kept because it says which:
        // without "fill", for example, it names that key.
        throw Failure(std::string("the run's data lacks a part of the run: ") + error.what());
    }
}

}  // namespace bench

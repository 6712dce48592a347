/*
 * Builds the logs command and carries a run from parsed flags to printed lines. Complete turns
 * arguments and flags into log options and looks up the object or the pod list, Validate rejects
 * contradictory or out-of-range flags, and RunLogs expands the object into log requests and picks
 * the sequential or the parallel reader. The three run in that order because they hand data on
 * through the fields of one LogsOptions. Both readers call ConsumeRequestFn; they differ in how
 * the output is shared and in how an error ends the run.
 */
#include "internal/cmd/logs/logs.h"

#include <fmt/format.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "cmd/help/help.h"
#include "kube/api/status.h"
#include "kube/cmdutil/check_err.h"
#include "kube/cmdutil/completion.h"
#include "kube/resource/builder.h"
#include "kube/util/errors.h"
#include "kube/util/quote.h"

namespace tavor::cmd::logs {
namespace {

constexpr const char* kLogsUse = "logs [-f] [-p] (POD | TYPE/NAME)";

constexpr const char* kLogsLong = R"(
		Print the logs for a container in a pod or specified resource. 
		If the pod has only one container, the container name is optional.)";

// Holds three %s placeholders, and NewCmdLogs passes 3 to help::Wrapper with this text; an example
// added here has to raise that count as well.
constexpr const char* kLogsExample = R"(
		# Return snapshot logs from pod nginx with only one container
		%s logs nginx

		# Display only the most recent 20 lines of output in pod nginx
		%s logs --tail=20 nginx

		# Show all logs from pod nginx written in the last hour
		%s logs --since=1h nginx)";

// Serves the two argument counts that Complete cannot accept: none without a selector, and more
// than two.
kube::Status UsageError(const cli::Command& cmd) {
  return kube::Fail(kube::cmdutil::UsageErrorf(
      cmd.CommandPath(),
      "expected '{}'.\nPOD or TYPE/NAME is a required argument for the logs command", kLogsUse));
}

// Completes pod names for the first argument and that pod's container names for the second.
cli::CompletionFunc PodThenContainerCompletion(std::shared_ptr<kube::cmdutil::Factory> f) {
  return [f](cli::Command&, const cli::Args& args, std::string_view to_complete) {
    // The directive is set before any early return, so a failed lookup also keeps the shell from
    // offering file names. From the third argument on, the candidates stay empty.
    cli::Completions c{.candidates = {}, .directive = cli::kShellCompDirectiveNoFileComp};
    if (args.empty()) {
      c.candidates = kube::cmdutil::CompGetResource(*f, "pod", to_complete);
    } else if (args.size() == 1) {
      auto ns = f->ToRawKubeConfigLoader()->Namespace();
      auto client = f->RESTClient();
      // A failure here, or in the pod read below, ends in an empty candidate list instead of an
      // error.
      if (!ns || !client) return c;
      auto pod = (*client)
                     ->Get()
                     .GroupVersion({"", "v1"})
                     .Namespace(ns->name)
                     .Resource("pods")
                     .Name(args[0])
                     .DoJSON();
      if (!pod) return c;
      // A pod often lacks init or ephemeral containers, so a missing list is skipped and the
      // remaining ones are still offered.
      for (const char* field : {"containers", "initContainers", "ephemeralContainers"}) {
        const auto* list = kube::api::NestedField(*pod, {"spec", field});
        if (list == nullptr || !list->is_array()) continue;
        for (const auto& container : *list) {
          std::string name = container.value("name", "");
          if (name.starts_with(to_complete)) c.candidates.push_back(name);
        }
      }
    }
    return c;
  };
}

}  // namespace

kube::Status DefaultConsumeRequest(const kube::rest::RESTClient& client,
                                   const kube::logs::LogRequest& request,
                                   const kube::logs::LineWriter& out) {
  // The log is written as it arrives, so that a log of any size needs little memory; an error
  // in the middle of it ends the command after the lines already written.
  kube::logs::LineAssembler lines(out);
  KUBE_TRY(request.ToRequest(client).Stream(
      [&lines](std::string_view piece) { return lines.Write(piece); }));
  // Reached only after the stream has ended without an error; a last line without a line feed is
  // still waiting in the assembler at this point.
  return lines.Close();
}

// Settles the arguments, namespace and log options before the builder is used, so mistakes in
// those cost no lookup. The range checks in Validate come after the lookup: --tail=-2 on a missing
// pod reports the missing pod.
kube::Status LogsOptions::Complete(kube::cmdutil::Factory& f, cli::Command& cmd,
                                   const cli::Args& args) {
  // The values alone cannot tell whether a flag was given: --tail=-1 equals the default, yet it
  // has to lift the ten-line limit of a selector.
  ContainerNameSpecified = cmd.Flags().Changed("container");
  TailSpecified = cmd.Flags().Changed("tail");
  Resources = args;

  switch (args.size()) {
    case 0:
      if (Selector.empty()) return UsageError(cmd);
      break;
    case 1:
      ResourceArg = args[0];
      if (!Selector.empty()) {
        return kube::Fail(kube::cmdutil::UsageErrorf(
            cmd.CommandPath(), "only a selector (-l) or a POD name is allowed"));
      }
      break;
    case 2:
      ResourceArg = args[0];
      // Overwrites a value given with -c. Validate still catches the clash, through
      // ContainerNameSpecified and the two entries kept in Resources.
      Container = args[1];
      break;
    default:
      return UsageError(cmd);
  }

  auto ns = KUBE_TRY(f.ToRawKubeConfigLoader()->Namespace());
  Namespace = ns.name;

  if (GetPodTimeout.Nanoseconds() <= 0) {
    return kube::Fail(kube::Error::New("--pod-running-timeout must be higher than zero"));
  }

  // Takes a copy of the fields, so it has to follow the switch above, which may still set
  // Container.
  Options = KUBE_TRY(ToLogOptions());

  auto builder = f.NewBuilder();
  builder->Unstructured().NamespaceParam(Namespace).DefaultNamespace().SingleResourceType();
  // "pods" is the type for a bare name: web means pod web, while deploy/web brings its own type.
  if (!ResourceArg.empty()) builder->ResourceNames("pods", {ResourceArg});
  if (!Selector.empty()) builder->ResourceTypes({"pods"}).LabelSelectorParam(Selector);
  auto result = builder->Latest().Flatten().Do();
  auto infos = result.Infos();
  if (!infos) {
    // kubectl names the server as the source of a missing object.
    auto errs = kube::Flatten(infos.error());
    // Only a lone not-found error is reworded; several errors together, or one of another kind,
    // are passed on as they are.
    if (errs.size() == 1 && kube::api::IsNotFound(errs.front())) {
      return kube::Fail(
          kube::Error::New(fmt::format("error from server (NotFound): {} in namespace {}",
                                       errs.front().Message(), kube::Quote(Namespace))));
    }
    return kube::Fail(infos.error());
  }
  if (Selector.empty()) {
    if (infos->size() != 1) return kube::Fail(kube::Error::New("expected a resource"));
    Object = std::move(infos->front()->object);
    return {};
  }
  std::vector<kube::api::Object> pods;
  for (auto& info : *infos) pods.push_back(std::move(info->object));
  // An empty selection is no failure: the notice goes to the error stream and an empty list is
  // handed on, which leaves RunLogs nothing to read.
  if (pods.empty()) {
    IOStreams.err << fmt::format("No resources found in {} namespace.\n", Namespace);
  }
  // Wrapping the pods in one list lets RunLogs treat a selection and a single object alike,
  // through the same field.
  Object = kube::api::NewList(std::move(pods));
  return {};
}

// Sets an optional field only when its flag asks for something, so that unused flags stay out of
// the query. Ranges are not checked here: a negative limit is copied and then rejected by
// Validate.
kube::Result<kube::logs::PodLogOptions> LogsOptions::ToLogOptions() const {
  kube::logs::PodLogOptions o;
  o.container = Container;
  o.follow = Follow;
  o.previous = Previous;
  o.timestamps = Timestamps;
  if (!SinceTime.empty()) o.since_time = KUBE_TRY(kube::logs::ParseRFC3339(SinceTime));
  if (LimitBytes != 0) o.limit_bytes = LimitBytes;
  if (SinceSeconds.Nanoseconds() != 0) {
    // Rounded to the nearest second, halves away from zero.
    const int64_t ns = SinceSeconds.Nanoseconds();
    // Division drops the fraction, so half a second is added first, with the sign of the value:
    // 1500ms becomes 2000ms and gives 2, 1400ms becomes 1900ms and gives 1, and -1500ms gives -2.
    const int64_t half = kube::Duration::kSecond / 2;
    o.since_seconds = (ns >= 0 ? ns + half : ns - half) / kube::Duration::kSecond;
  }
  // A Tail of -1 has two readings. Left at its default with a selector it means ten lines per pod;
  // given by the user it means the whole log, and tail_lines stays unset. Zero is an ordinary
  // value and is sent.
  if (!Selector.empty() && Tail == -1 && !TailSpecified) {
    o.tail_lines = selectorTail;
  } else if (Tail != -1) {
    o.tail_lines = Tail;
  }
  return o;
}

// Relies on Complete having filled Resources and ContainerNameSpecified; it changes nothing
// itself.
kube::Status LogsOptions::Validate() const {
  if (!SinceTime.empty() && SinceSeconds.Nanoseconds() != 0) {
    return kube::Fail(
        kube::Error::New("at most one of `sinceTime` or `sinceSeconds` may be specified"));
  }
  if (ContainerNameSpecified && Resources.size() == 2) {
    return kube::Fail(kube::Error::New("only one of -c or an inline [CONTAINER] arg is allowed"));
  }
  if (LimitBytes < 0) return kube::Fail(kube::Error::New("--limit-bytes must be greater than 0"));
  if (SinceSeconds.Nanoseconds() < 0) {
    return kube::Fail(kube::Error::New("--since must be greater than 0"));
  }
  // -1 stands for no line limit, so the accepted range starts there and not at 0.
  if (Tail < -1) {
    return kube::Fail(kube::Error::New("--tail must be greater than or equal to -1"));
  }
  return {};
}

// Needs Object and Options from Complete. Finding the requests may take up to GetPodTimeout when a
// workload has no pod yet.
kube::Status LogsOptions::RunLogs(kube::cmdutil::Factory& f) {
  auto requests =
      KUBE_TRY(kube::logs::LogsForObject(f, Object, Options, GetPodTimeout, IOStreams.err));
  auto client = KUBE_TRY(f.RESTClient());
  if (Follow && requests.size() > 1) {
    // A negative limit is raised to 0 before the cast; cast directly, -1 would become the largest
    // size_t and let any number of streams through.
    if (requests.size() > static_cast<size_t>(std::max(MaxFollowConcurrency, 0))) {
      return kube::Fail(kube::Error::New(fmt::format(
          "you are attempting to follow {} log streams, but maximum allowed concurrency is {}, "
          "use --max-log-requests to increase the limit",
          requests.size(), MaxFollowConcurrency)));
    }
    return parallelConsumeRequest(std::move(client), requests);
  }
  // Also takes a single followed log, which needs no extra thread.
  return sequentialConsumeRequest(*client, requests);
}

kube::Status LogsOptions::sequentialConsumeRequest(
    const kube::rest::RESTClient& client, const std::vector<kube::logs::LogRequest>& requests) {
  auto out = kube::logs::StreamWriter(IOStreams.out);
  for (const auto& request : requests) {
    auto st = ConsumeRequestFn(client, request, out);
    if (!st) {
      // Without IgnoreLogErrors the first failure leaves the remaining logs unread. With it, the
      // message is written among the log lines and the next request follows.
      if (!IgnoreLogErrors) return st;
      IOStreams.out << fmt::format("error: {}\n", st.error().Message());
    }
  }
  IOStreams.out.flush();
  return {};
}

// Runs one thread per request and waits until they have finished or one of them has closed the
// output with an error.
kube::Status LogsOptions::parallelConsumeRequest(
    std::shared_ptr<kube::rest::RESTClient> client,
    const std::vector<kube::logs::LogRequest>& requests) {
  // Everything the readers touch is shared and owned by them too: after the first fatal error
  // the command ends without waiting for readers that are still following.
  struct State {
    explicit State(std::ostream& out) : output(out) {}
    kube::logs::SharedOutput output;
    std::mutex mutex;
    std::condition_variable done;
    size_t running = 0;
  };
  auto state = std::make_shared<State>(IOStreams.out);
  // Set before the first thread starts, so no lock is needed and a reader that ends at once finds
  // the full count.
  state->running = requests.size();
  // Copied to locals because a detached reader can outlive this LogsOptions and must not reach it
  // through the this pointer.
  const bool ignore_errors = IgnoreLogErrors;
  const ConsumeRequestFunc consume = ConsumeRequestFn;

  std::vector<std::thread> readers;
  readers.reserve(requests.size());
  for (const auto& request : requests) {
    // Captures by value throughout, the request included: the vector belongs to the caller and may
    // be gone while a detached reader still runs.
    readers.emplace_back([state, client, request, ignore_errors, consume] {
      auto write = [state](std::string_view line) { return state->output.Write(line); };
      auto st = consume(*client, request, write);
      if (!st) {
        if (ignore_errors) {
          (void)state->output.Write(fmt::format("error: {}\n", st.error().Message()));
        } else {
          // Closed before the count drops, so a waiter that sees running at 0 also finds the
          // error.
          state->output.Close(st.error());
        }
      }
      // Changing the count and notifying under the mutex keeps the waiter from missing the change
      // between its test and its sleep.
      std::lock_guard lock(state->mutex);
      --state->running;
      state->done.notify_all();
    });
  }

  {
    std::unique_lock lock(state->mutex);
    // One fatal error is enough to wake up: with three readers, the wait can end while two are
    // still following.
    state->done.wait(lock, [&] { return state->running == 0 || state->output.Closed(); });
  }
  if (auto err = state->output.Err()) {
    // Destroying a joinable std::thread terminates the process, so the readers are detached first;
    // joining could wait on a followed log without end.
    for (auto& reader : readers) reader.detach();
    return kube::Fail(*err);
  }
  for (auto& reader : readers) reader.join();
  return {};
}

// Binds the flags to the fields of one LogsOptions, which the run function then reads.
std::unique_ptr<cli::Command> NewCmdLogs(std::shared_ptr<kube::cmdutil::Factory> factory,
                                         kube::IOStreams streams) {
  auto o = std::make_shared<LogsOptions>(streams);
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = kLogsUse;
  cmd->disable_flags_in_use_line = true;
  cmd->short_text = "Print the logs for a container in a pod";
  cmd->long_text = help::LongDesc(kLogsLong);
  cmd->example = help::Examples(help::Wrapper(kLogsExample, 3));
  cmd->valid_args_function = PodThenContainerCompletion(factory);
  cmd->run = [o, factory](cli::Command& c, const cli::Args& args) {
    // A true result means an error was reported, and the later stages, which build on this one,
    // are skipped.
    if (kube::cmdutil::CheckErr(o->Complete(*factory, c, args))) return;
    if (kube::cmdutil::CheckErr(o->Validate())) return;
    kube::cmdutil::CheckErr(o->RunLogs(*factory));
  };

  auto& flags = cmd->Flags();
  // Each flag takes the field's current value as its default, so defaults are changed in
  // LogsOptions; the help texts that quote 5 or 10 have to follow by hand.
  flags.BoolVarP(&o->Follow, "follow", "f", o->Follow, "Specify if the logs should be streamed.");
  flags.BoolVar(&o->Timestamps, "timestamps", o->Timestamps,
                "Include timestamps on each line in the log output");
  flags.Int64Var(&o->LimitBytes, "limit-bytes", o->LimitBytes,
                 "Maximum bytes of logs to return. Defaults to no limit.");
  flags.BoolVarP(&o->Previous, "previous", "p", o->Previous,
                 "If true, print the logs for the previous instance of the container in a pod if "
                 "it exists.");
  flags.Int64Var(&o->Tail, "tail", o->Tail,
                 "Lines of recent log file to display. Defaults to -1 with no selector, showing "
                 "all log lines otherwise 10, if a selector is provided.");
  flags.BoolVar(&o->IgnoreLogErrors, "ignore-errors", o->IgnoreLogErrors,
                "If watching / following pod logs, allow for any errors that occur to be "
                "non-fatal");
  flags.StringVar(&o->SinceTime, "since-time", o->SinceTime,
                  "Only return logs after a specific date (RFC3339). Defaults to all logs. Only "
                  "one of since-time / since may be used.");
  flags.DurationVar(&o->SinceSeconds, "since", o->SinceSeconds,
                    "Only return logs newer than a relative duration like 5s, 2m, or 3h. Defaults "
                    "to all logs. Only one of since-time / since may be used.");
  flags.StringVarP(&o->Container, "container", "c", o->Container,
                   "Print the logs of this container");
  flags.DurationVar(&o->GetPodTimeout, "pod-running-timeout", o->GetPodTimeout,
                    "The length of time (like 5s, 2m, or 3h, higher than zero) to wait until at "
                    "least one pod is running");
  flags.StringVarP(&o->Selector, "selector", "l", o->Selector,
                   "Selector (label query) to filter on, supports '=', '==', and '!='.(e.g. -l "
                   "key1=value1,key2=value2). Matching objects must satisfy all of the specified "
                   "label constraints.");
  flags.IntVar(&o->MaxFollowConcurrency, "max-log-requests", o->MaxFollowConcurrency,
               "Specify maximum number of concurrent logs to follow when using by a selector. "
               "Defaults to 5.");

  // The flags point straight into o, so the command has to keep it alive for as long as it can
  // parse.
  cmd->Retain(o);
  return cmd;
}

}  // namespace tavor::cmd::logs

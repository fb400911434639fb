#pragma once
// Every port the shell has of the service, one per role. Start-up makes them
// (startup/service_port.h) and each area's context takes references to exactly the ones it uses;
// tests put fakes in their place. A new role over the job runtime adds its header beside these, a
// member here and its making in startup/service_port.cpp; the history's and the sync's ports
// (shell/core/history_port.h, sync_port.h) are made with the account instead.
#include <memory>

#include "shell/core/ports/captured_modes_port.h"
#include "shell/core/ports/delivery_port.h"
#include "shell/core/ports/document_store_port.h"
#include "shell/core/ports/jobs_reader.h"
#include "shell/core/ports/latency_marks.h"
#include "shell/core/ports/local_engine_port.h"
#include "shell/core/ports/local_speech_port.h"
#include "shell/core/ports/mode_settings_port.h"
#include "shell/core/ports/port_source.h"
#include "shell/core/ports/recordings_port.h"
#include "shell/core/ports/settings_port.h"

namespace quorin::desktop {

struct ServicePorts {
  PortSource<JobsReader> jobs;
  PortSource<RecordingsPort> recordings;
  PortSource<ModeSettingsPort> mode_settings;
  PortSource<CapturedModesPort> captured_modes;
  PortSource<DeliveryPort> delivery;
  PortSource<LocalSpeechPort> local_speech;
  PortSource<SettingsPort> settings;
  // Always there: they answer for a missing engine or record themselves.
  std::shared_ptr<const LocalEnginePort> local_engine;
  std::shared_ptr<const LatencyMarks> latency;
  std::shared_ptr<const DocumentStorePort> documents;
};

}  // namespace quorin::desktop

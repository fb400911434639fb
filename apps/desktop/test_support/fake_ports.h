#pragma once
// In-memory fakes of the shell's ports to the service, one per role, each in a file of its own;
// `source_of` hands one out. They keep the roles' semantics where callers rely on them (an unknown
// id is "not found", a deletion removes, a save counts and wakes its waiters) and record what they
// were asked.
#include "fake_capture_store.h"
#include "fake_captured_modes.h"
#include "fake_delivery.h"
#include "fake_document_store.h"
#include "fake_history.h"
#include "fake_jobs.h"
#include "fake_latency.h"
#include "fake_local_engine.h"
#include "fake_local_speech.h"
#include "fake_mode_settings.h"
#include "fake_portable.h"
#include "fake_recordings.h"
#include "fake_settings.h"
#include "fake_sync.h"
#include "shell/core/ports/service_ports.h"

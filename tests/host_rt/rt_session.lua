-- Ardour 7 headless with the guarded bundle: a stereo track with "Pelora Send" on it runs for
-- PELORA_RT_SECONDS on the dummy backend's sine generator, in real time, while a browser streams
-- from the plug-in; then the plug-in is removed and the session closed. One line per check.
-- Environment: PELORA_SESSION_DIR (a new folder), PELORA_RT_SECONDS, PELORA_ARDOUR_LUA (the path of
-- ardour_send_track.lua).

local dir = os.getenv("PELORA_SESSION_DIR")
local run_for = tonumber(os.getenv("PELORA_RT_SECONDS") or "60")

local common = dofile(assert(os.getenv("PELORA_ARDOUR_LUA"), "PELORA_ARDOUR_LUA is not set"))
local check, seconds, wait_until = common.check, common.seconds, common.wait_until

local track = common.send_track(dir, "pelora-rt", "Send")

Session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
check(wait_until(function() return Session:transport_rolling() end, 10), "the transport rolls")
print(string.format("ok: rolling for %d s", run_for))
seconds(run_for)
check(Session:transport_rolling(), "the transport still rolls")
Session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
check(wait_until(function() return not Session:transport_rolling() end, 10),
      "the transport stops")

check(track:remove_processor(track:nth_plugin(0), nil, true) == 0, "the plug-in is removed")
close_session()
print("PASS")

-- Ardour 7 headless with the guarded bundle: a stereo track with "Pelora Send" on it runs for
-- PELORA_RT_SECONDS on the dummy backend's sine generator, in real time, while a browser streams
-- from the plug-in; then the plug-in is removed and the session closed. One line per check.
-- Environment: PELORA_SESSION_DIR (a new folder), PELORA_RT_SECONDS.

local dir = os.getenv("PELORA_SESSION_DIR")
local run_for = tonumber(os.getenv("PELORA_RT_SECONDS") or "60")

local function check(condition, what)
  print((condition and "ok: " or "FAIL: ") .. what)
  if not condition then os.exit(1) end
end

local function seconds(s) ARDOUR.LuaAPI.usleep(math.floor(s * 1000000)) end

local backend = AudioEngine:set_backend("None (Dummy)", "", "")
check(backend ~= nil, "the dummy backend is chosen")
backend:set_device_name("Sine Wave")
check(create_session(dir, "pelora-rt", 48000) ~= nil, "a session is created")

local track = Session:new_audio_track(2, 2, nil, 1, "Send", -1, ARDOUR.TrackMode.Normal, true):front()
check(track ~= nil, "a stereo track is added")
track:input():audio(0):disconnect_all()
track:input():audio(1):disconnect_all()
track:input():audio(0):connect("system:capture_1")
track:input():audio(1):connect("system:capture_2")
track:monitoring_control():set_value(ARDOUR.MonitorChoice.MonitorInput,
                                     PBD.GroupControlDisposition.NoGroup)

local proc = ARDOUR.LuaAPI.new_plugin(Session, "Pelora Send", ARDOUR.PluginType.VST3, "")
check(not proc:isnil(), "Ardour instantiates Pelora Send")
check(track:add_processor_by_index(proc, 0, nil, true) == 0, "the plug-in goes onto the track")
proc = nil

Session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
seconds(1)
check(Session:transport_rolling(), "the transport rolls")
print(string.format("ok: rolling for %d s", run_for))
seconds(run_for)
check(Session:transport_rolling(), "the transport still rolls")
Session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
seconds(0.3)

check(track:remove_processor(track:nth_plugin(0), nil, true) == 0, "the plug-in is removed")
close_session()
print("PASS")

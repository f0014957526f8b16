-- What both Ardour sessions start from, loaded with dofile: the check and wait helpers, and a
-- session on the dummy backend (whose capture ports carry sine waves) with a stereo track that
-- listens to them and has "Pelora Send" at the top of its chain.

local common = {}

-- Prints one line; the first failure ends the run with status 1.
function common.check(condition, what)
  print((condition and "ok: " or "FAIL: ") .. what)
  if not condition then os.exit(1) end
end

function common.seconds(s) ARDOUR.LuaAPI.usleep(math.floor(s * 1000000)) end

-- A new session NAME in DIR with the track TRACK on it; returns the track.
function common.send_track(dir, name, track_name)
  local check = common.check
  local backend = AudioEngine:set_backend("None (Dummy)", "", "")
  check(backend ~= nil, "the dummy backend is chosen")
  backend:set_device_name("Sine Wave")
  check(create_session(dir, name, 48000) ~= nil, "a session is created in " .. dir)

  local track = Session:new_audio_track(2, 2, nil, 1, track_name, -1, ARDOUR.TrackMode.Normal,
                                        true):front()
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
  return track
end

return common

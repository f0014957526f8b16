-- Ardour 7 headless, through its Lua session host: a stereo track with "Pelora Send" on it rolls
-- for a few seconds on the dummy backend's sine generator, the session is saved and opened again
-- (the plug-in's state goes back through setState), the plug-in is removed, and the run ends.
-- Every check prints one line; the first failure ends the run with status 1.
-- Environment: PELORA_SESSION_DIR (a new folder), PELORA_SESSION_NAME, PELORA_ARDOUR_LUA (the
-- path of ardour_send_track.lua).

local dir = os.getenv("PELORA_SESSION_DIR")
local name = os.getenv("PELORA_SESSION_NAME") or "pelora"
local TRACK = "Send"

local common = dofile(assert(os.getenv("PELORA_ARDOUR_LUA"), "PELORA_ARDOUR_LUA is not set"))
local check, seconds = common.check, common.seconds

local function plugin_on(track)
  local proc = track:nth_plugin(0)
  if proc:isnil() then return nil end
  return proc
end

-- The level before the plug-in (the track's input) and after it (the pre-fader meter sits
-- behind a plug-in inserted at the top of the chain), on both channels.
local function levels(track)
  local meter = track:peak_meter()
  local result = {}
  for _, point in ipairs({ARDOUR.MeterPoint.MeterInput, ARDOUR.MeterPoint.MeterPreFader}) do
    track:set_meter_point(point)
    seconds(0.5)
    meter:reset_max()
    seconds(0.5)
    result[#result + 1] = {meter:meter_level(0, ARDOUR.MeterType.MeterMaxPeak),
                           meter:meter_level(1, ARDOUR.MeterType.MeterMaxPeak)}
  end
  return result[1], result[2]
end

local function passes_audio_unchanged(track, when)
  local before, after = levels(track)
  for channel = 1, 2 do
    print(string.format("  %s, channel %d: %.2f dBFS before the plug-in, %.2f dBFS after",
                        when, channel, before[channel], after[channel]))
    check(before[channel] > -40, when .. ": the sine reaches the track on channel " .. channel)
    check(math.abs(after[channel] - before[channel]) < 0.05,
          when .. ": the level behind the plug-in equals the level before it, channel " .. channel)
  end
end

local function roll(s)
  Session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
  check(common.wait_until(function() return Session:transport_rolling() end, 10),
        "the transport rolls")
  seconds(s)
end

local function stop()
  Session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
  check(common.wait_until(function() return not Session:transport_rolling() end, 10),
        "the transport stops")
end

local track = common.send_track(dir, name, TRACK)
check(plugin_on(track) ~= nil and plugin_on(track):display_name() == "Pelora Send",
      "the track shows Pelora Send")

roll(3)
passes_audio_unchanged(track, "first run")
stop()
check(Session:save_state("", false, false, false, false, false) == 0, "the session is saved")
-- A snapshot beside it keeps the plug-in's saved state for the wrapper to read back.
check(Session:save_state("with-plugin", false, false, false, false, false) == 0,
      "a snapshot with the plug-in is saved")
close_session()
print("ok: the session is closed")

-- Opening it again hands the saved state back to a new instance.
check(load_session(dir, name) ~= nil, "the session opens again")
track = Session:route_by_name(TRACK):to_track()
check(track ~= nil and not track:isnil(), "the track is back")
check(plugin_on(track) ~= nil and plugin_on(track):display_name() == "Pelora Send",
      "Pelora Send is back on the track")
roll(2)
passes_audio_unchanged(track, "reopened")
stop()

check(track:remove_processor(plugin_on(track), nil, true) == 0, "the plug-in is removed")
check(plugin_on(track) == nil, "the track has no plug-in any more")
roll(1)
stop()
check(Session:save_state("", false, false, false, false, false) == 0, "the session is saved again")
close_session()
print("PASS")

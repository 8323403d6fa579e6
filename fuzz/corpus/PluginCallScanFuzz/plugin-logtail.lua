-- Follows a log file on the host: in "stream" mode one long-running `tail -F`, otherwise its last lines on every
-- run. Off until the user turns it on, since the file to follow differs from host to host.

plugin = {
    id = "logtail",
    name = "Log tail",
    description = "Follows a log file on the host with tail -F.",
    version = "1.0.0",
    author = "Ovrin",
    category = "logs",
    default_interval = 15,
    min_interval = 5,
    data_type = "log",
    retention = "500",
    streaming = true,
    streaming_idle_seconds = 600,
    default_disabled = true,
    api_version = "1",
    settings = {
        {key = "mode", label = "Mode", type = "choice", default = "stream", values = {"stream", "poll"}},
        {key = "path", label = "File", type = "text", default = "/var/log/syslog"},
    },
}

local function path_of(cfg)
    local path = cfg.path
    if type(path) ~= "string" or path == "" then path = "/var/log/syslog" end
    -- A line break or a zero byte would end the remote command line early.
    if path:find("[%z\r\n]") then error("the log path may not contain line breaks", 0) end
    return path
end

-- One shell word whatever the text holds: inside single quotes only the quote itself needs care.
local function quote(text)
    return "'" .. (text:gsub("'", "'\\''")) .. "'"
end

-- "--" ends tail's options, so a path beginning with "-" stays a file name.
function collect(ssh, cfg)
    local path = quote(path_of(cfg))
    if cfg.mode == "stream" then return "tail -F -n 0 -- " .. path end
    local out, err = ssh:exec("tail -n 50 -- " .. path, 10000)
    if not out then error(err or "the log could not be read", 0) end
    return out
end

local function level_of(line)
    local lower = line:lower()
    if lower:find("crit", 1, true) or lower:find("fatal", 1, true) or lower:find("emerg", 1, true) or
        lower:find("error", 1, true) or lower:find("%f[%a]err%f[%A]") then
        return "error"
    end
    if lower:find("warn", 1, true) then return "warning" end
    if lower:find("debug", 1, true) then return "debug" end
    return "info"
end

local last_line = nil  -- polling: the newest line already stored

-- The lines of a polled tail that follow the newest line stored before.
local function unseen(lines)
    if last_line then
        for i = #lines, 1, -1 do
            if lines[i] == last_line then return table.move(lines, i + 1, #lines, 1, {}) end
        end
    end
    return lines
end

function transform(input, cfg)
    local lines = {}
    if type(input) == "table" then
        for _, line in ipairs(input) do lines[#lines + 1] = tostring(line) end
    else
        for line in (tostring(input) .. "\n"):gmatch("([^\n]*)\n") do
            if line ~= "" then lines[#lines + 1] = line end
        end
        local all = lines
        lines = unseen(all)
        if #all > 0 then last_line = all[#all] end
    end
    local source = type(cfg.path) == "string" and cfg.path or ""
    local logs = {}
    for _, line in ipairs(lines) do
        line = line:gsub("\r$", "")
        logs[#logs + 1] = {level = level_of(line), message = line, source = source}
    end
    return {path = source, new_lines = #logs, _logs = logs}
end

function render(ui, data, cfg)
    local entries = {}
    if type(data.latest_logs) == "function" then
        local newest = data:latest_logs(200)
        for i = #newest, 1, -1 do entries[#entries + 1] = newest[i] end
    elseif type(data._logs) == "table" then
        entries = data._logs
    end
    local title = type(cfg.path) == "string" and cfg.path or "Log"
    if #entries == 0 then
        ui:text("No lines from " .. title .. " yet")
        return
    end
    ui:log_viewer{title = title, entries = entries, show_source = false}
end

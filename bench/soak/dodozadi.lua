-- Cycles through dodozadi's main paths: a file stream, a command stream and
-- the liveness probe. The paths come from the environment (see soak.sh).
local paths = {}

init = function(args)
   paths = { os.getenv("SOAK_FILE_PATH"), os.getenv("SOAK_COMMAND_PATH"), "/live" }
end

local n = 0
request = function()
   n = n + 1
   return wrk.format("GET", paths[n % #paths + 1])
end

-- Each connection sends a request every 140 ms, in turn: a file stream of
-- 1 MiB, a command stream, a bundle, and /live. Paths from the environment.
local paths = {}

init = function(args)
   paths = { os.getenv("MEMORY_FILE_PATH"), os.getenv("MEMORY_COMMAND_PATH"),
             "/stream?asset_bundle=soak&filename=soak.zip", "/live" }
end

local n = 0
request = function()
   n = n + 1
   return wrk.format("GET", paths[n % #paths + 1])
end

delay = function() return 140 end

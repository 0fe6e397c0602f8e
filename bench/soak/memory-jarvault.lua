-- Each connection sends a request every 140 ms: an upload of a new file of
-- 1-4 KiB, two small GETs, and a GET of 1 MiB, in turn.
local n = 0

init = function(args)
   math.randomseed(os.time() + tonumber(tostring({}):sub(8), 16) % 100000)
end

request = function()
   n = n + 1
   local turn = n % 4
   if turn == 0 then
      local path = "/g/projects/p/repositories/maven/r/new/" .. math.random(1, 1e9) .. "/f.jar"
      return wrk.format("PUT", path, nil, string.rep("x", 1024 + math.random(0, 3072)))
   elseif turn == 3 then
      return wrk.format("GET", "/g/projects/p/repositories/maven/r/big.bin")
   end
   return wrk.format("GET", "/g/projects/p/repositories/maven/r/small" .. (n % 16) .. ".txt")
end

delay = function() return 140 end

-- Artifact GETs and PUTs mixed, three reads per write, over a few paths that
-- readers and writers share (uploads replace artifacts whole).
local artifacts = 8
local body = string.rep("artifact-bytes\n", 4369)  -- 65535 bytes
local n = 0

local function path(i)
   return "/g/projects/p/repositories/maven/r/lib" .. (i % artifacts) .. ".jar"
end

request = function()
   n = n + 1
   if n % 4 == 0 then
      return wrk.format("PUT", path(n), { ["Content-Type"] = "application/java-archive" }, body)
   end
   return wrk.format("GET", path(n))
end

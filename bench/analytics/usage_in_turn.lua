-- wrk: 16 cached usage answers asked in turn, more than the I/O-thread check keeps per thread
local targets = {}
for d = 15, 30 do targets[#targets + 1] = "/api/usage/1/3/2020/" .. d .. "/3/2020?res=day&p=-1" end
local i = 0
request = function()
  i = i + 1
  return wrk.format("GET", targets[(i % #targets) + 1])
end

-- wrk script: gateway nodes polling the node API. Every request carries the nonce of the node's
-- previous answer, as a real node does; a nonce serves one request only, so a request that
-- reused or lost one would be refused (403) and is counted.
--
--   wrk -s poll.lua <url> -- <path> <secret> <nodes file> <nodes per thread>
--
-- The nodes file has one "<node id> <nonce>" line per registered node; each wrk thread takes
-- its own nodes from it, and should run as many connections as it has nodes. The node id of
-- an answer is read back from its nonce (Base64 of the node id and 32 hex digits), since wrk
-- does not say on which connection an answer came.

local threads = {}

function setup(thread)
  table.insert(threads, thread)
  thread:set("slot", #threads)
end

local path, secret
local ready = {}  -- nodes whose next request can be sent: {id, nonce}
local first, last = 1, 0
answers, refused, lost = 0, 0, 0  -- globals: done() reads them through thread:get

local function push(id, nonce)
  last = last + 1
  ready[last] = { id, nonce }
end

local function pop()
  if first > last then return nil end
  local node = ready[first]
  ready[first] = nil
  first = first + 1
  return node
end

function init(args)
  path, secret = args[1], args[2]
  local per = tonumber(args[4])
  local skip = (slot - 1) * per
  local n = 0
  for line in io.lines(args[3]) do
    n = n + 1
    if n > skip and n <= skip + per then
      local id, nonce = line:match("^(%S+) (%S+)$")
      push(id, nonce)
    end
  end
end

local alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
local sextet = {}
for i = 1, 64 do sextet[alphabet:byte(i)] = i - 1 end

local function base64_decode(text)
  local out, bits, count = {}, 0, 0
  for i = 1, #text do
    local v = sextet[text:byte(i)]
    if v == nil then break end  -- padding
    bits = bits * 64 + v
    count = count + 6
    if count >= 8 then
      count = count - 8
      local byte = math.floor(bits / 2 ^ count)
      out[#out + 1] = string.char(byte)
      bits = bits - byte * 2 ^ count
    end
  end
  return table.concat(out)
end

-- wrk 4.1 asks its first thread for one request before the connections start (to count
-- pipelined requests) and never sends it: that one carries no node's nonce.
local probed = false

function request()
  if slot == 1 and not probed then
    probed = true
    return wrk.format("GET", path)
  end
  local node = pop()
  if node == nil then
    -- No nonce left for this connection: the request is refused and shows as an error.
    lost = lost + 1
    node = { "none", "" }
  end
  return wrk.format("GET", path, {
    ["Authorization"] = secret,
    ["x-orv-nodeid"] = node[1],
    ["x-orv-nonce"] = node[2],
  })
end

function response(status, headers, body)
  if status ~= 200 then
    refused = refused + 1
    return
  end
  answers = answers + 1
  local nonce = body:sub(-256):match('"Nonce":"([^"]+)"}$')
  local decoded = nonce and base64_decode(nonce) or ""
  if #decoded <= 32 then
    refused = refused + 1
    return
  end
  push(decoded:sub(1, -33), nonce)
end

function done(summary, latency, requests)
  local answered, failed, without = 0, 0, 0
  for _, thread in ipairs(threads) do
    answered = answered + thread:get("answers")
    failed = failed + thread:get("refused")
    without = without + thread:get("lost")
  end
  io.write(string.format("nonce-carrying: %d answers, %d refused, %d sent without a nonce\n",
    answered, failed, without))
end

-- Each request changes the password of one of 50 names, so the file stays small.
local counter = 0
request = function()
  counter = counter + 1
  local body = string.format('{"username":"bench%d","password":"pw-%d"}', counter % 50, counter)
  return wrk.format("POST", nil, {["Content-Type"] = "application/json"}, body)
end

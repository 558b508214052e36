// A second SDK client (Node's ws) through the relay: says hello, waits for the hub's welcome, sends one
// request and prints every message it got as one JSON line per message, then "END".
//   node sdk.mjs <relay port> <request id>
import WebSocket from 'ws';

const [port, id] = process.argv.slice(2);
const socket = new WebSocket(`ws://127.0.0.1:${port}/`);
const done = setTimeout(() => { console.log('TIMEOUT'); process.exit(1); }, 10000);
socket.on('open', () => {
  socket.send(JSON.stringify({type: 'runtime.hello',
                              payload: {role: 'runtime', app: {bundleId: 'com.node.sdk', platform: 'android'}}}));
});
socket.on('message', (data) => {
  const text = data.toString();
  console.log(text);
  if (text.includes('runtime.welcome')) {
    socket.send(JSON.stringify({type: 'request', payload: {id, url: 'https://node.example/a', method: 'POST', startTime: 2}}),
                () => { clearTimeout(done); console.log('END'); socket.close(); });
  }
});
socket.on('error', (error) => { console.log('ERROR ' + error.message); process.exit(1); });

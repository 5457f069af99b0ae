// Chinese texts (Simplified characters) of the page scripts; the same groups and keys
// as texts/en.js. This variant goes to the de, zh_cn and zh_tw folders.

export const warning = {
  caption: '警告！',
  text: '测高动作使用吸嘴接触芯片产生的气压来检测高度，气压检测失败可能会造成设备损伤；请确保位置准确，并且料槽内有芯片；',
  emergency: '在检测过程中发现异常，请立即使用急停开关。',
  go: '我确认可以开始！',
  hold: '等一下，我再确认下。',
};

export const z_warning = {
  caption: '警告！',
  text: '测高动作使用吸嘴接触芯片产生的气压来检测高度，气压检测失败可能会造成设备损伤；请确保位置准确；',
  emergency: '在检测过程中发现异常，请立即使用急停开关。',
  go: '我确认可以开始！',
  hold: '等一下，我再确认下。',
};

export const index = {
  label: '进出料方式：',
  title: '首页',
};

export const about = {
  title: '关于软件',
};

export const project = {
  sentence: '请在此检查工程信息；工程绑定的数量可以用来控制自动烧录流程退出。',
  title: '工程',
};

export const session = {
  sentence: '请在此检查会话信息，会话的数量可以用来控制自动烧录流程退出。',
  title: '会话',
};

export const load = {
  failed: '从机器读取失败：读取成功之前，本页不能保存任何内容。',
  retry: '重试',
};

export const away = {
  unreachable: '无法连接到位于 {machine} 的机器：{reason}。',
  timeout: '位于 {machine} 的机器没有按时回答。',
  back: '机器恢复后，本页会自动重新读取数据。',
  change: '更改机器地址',
  waiting: '正在等待机器回答\u2026\u2026',
  addonSilent: '本插件没有回答',
  unusable: '无法使用机器的回答：{reason}。',
};

export const kinds = {
  refused: '连接被拒绝（机器是否已开机，程序是否在运行？）',
  timed_out: '没有按时回答',
  no_such_host: '找不到该名称的计算机',
  no_route: '网络无法到达该机器',
  connection_broken: '连接中断',
  bad_answer: '回答的格式不是本页能读取的',
  own_address: '该地址是本插件自己的地址',
  unusable_address: '保存的地址无法使用',
  settings_unreadable: '本插件无法读取保存的地址',
  too_many_answers: '本插件同时保存的机器回答过多，请稍后重试',
  abandoned: '在机器回答之前已放弃该调用',
  other: '调用时出现了问题',
};

export const action = {
  stored: '已保存：机器已接受这些值。',
  notStored: '未保存：{reason}。',
  notStoredAway: '未保存：无法连接到机器。',
};

export const settings = {
  silent: '本插件没有回答：它是否仍在运行？',
};

export const menu = {
  button: '菜单',
  pages: '页面',
  index: '首页',
  about: '关于软件',
  job: '任务',
  reports: '报表',
  machine: '进出料配置',
  config: '配置参数',
  project: '工程',
  session: '会话',
  settings: '设置',
  link: '机器 {machine}：{state}',
  connected: '已连接',
  connecting: '正在连接',
  notConnected: '未连接',
  unknown: '机器：状态尚不清楚',
  silent: '本插件没有回答。',
  version: '插件版本 {version}',
};

export const fresh = {
  newer: '机器上有您正在编辑的字段的新值；您输入的内容已保留。',
  take: '采用新值',
};

export const machine = {
  title: '进出料配置',
  input: '进料',
  output: '出料',
  tray: '托盘',
  reel: '卷带',
  tube: '管装',
  trayRowCol: '托盘行列：',
  trayAsNg: '用作NG：',
  autoTray: '自动托盘：',
  reelInCells: '卷带进单元数：',
  reelOutCells: '卷带出单元数：',
  reelOutCapacity: '卷带出单带数量：',
  tubeInCells: '管装进单元数：',
  tubeOutCells: '管装出单元数：',
  tubeOutCapacity: '管装出单管数量：',
  ngRowCol: 'NG托盘行列：',
  useAncillary: '使用补料盘：',
  ancillaryRowCol: '补料盘行列：',
  ok: '确定',
  cancel: '取消',
};

export const config = {
  title: '配置参数',
  bound: '适配座绑定',
  general: '通用',
  inputOrientation: '进料角度：',
  outputOrientation: '出料角度：',
  ngOrientation: 'NG出料角度：',
  slotPickGap: '料槽/吸料　间隙高度：',
  socketPlaceGap: '适配座/放料　间隙高度：',
  socketPickGap: '适配座/吸料　间隙高度：',
  correctionPickGap: '定位槽/吸料　间隙高度：',
  slotPlaceGap: '料槽/放料　间隙高度：',
  correctionPlaceGap: '定位槽/放料　间隙高度：',
  airFeeder: '气动进料枪　拉带时间：',
  eleFeeder: '电动进料枪　等待：',
  identityEt: '标准芯片　曝光时间参数：',
  inputCellEt: '进料槽　曝光时间参数：',
  outputCellEt: '出料槽　曝光时间参数：',
  socketCellEt: '烧录座　曝光时间参数：',
  footprintEt: '管脚　曝光时间参数：',
  deviceCheck: '适配座检查：',
  visionCheck: '视觉矫正：',
  useCorrection: '定位槽矫正：',
  recorrection: '适配座矫正：',
  speed: '机器速度：',
  tubeInWait: '管装进料芯片稳定时间：',
  tubeOutWait: '管装出料芯片稳定时间：',
  multipick: '多吸嘴：',
  multipickTolerance: '多吸嘴容差　X：',
  multipickIn: '多吸嘴/进料：',
  multipickInTolerance: '多吸嘴容差/进料　X：',
  deviceTimeout: '芯片操作超时时间：',
  buzzer: '蜂鸣器模式：',
  motionMode: '运行模式：',
  stopAtNgFull: 'NG满时停止烧录：',
  reeloutHigh: '编带机参数　高电平：',
  clampOpen: '压块等待时间　打开：',
  mmWait: '(毫米)；等待：',
  msStable: '(毫秒)；延时：',
  msPuff: '(毫秒)；吹气：',
  ms: '(毫秒)',
  msPush: '(毫秒)；推带时间：',
  mmY: '(毫米)　Y：',
  mm: '(毫米)',
  s: '(秒)',
  msWait: '(毫秒)　等待：',
  msTimeout: '(毫秒)；超时：',
  msClose: '(毫秒)；闭合：',
  semicolon: '；',
  speedLow: '慢速',
  speedMedium: '中速',
  speedHigh: '高速',
  buzzLight: '灯光',
  buzzShort: '灯光，短鸣',
  buzzLong: '灯光，长鸣',
  modeNormal: '正常',
  modeTestdrive: '测试',
  reset: '重置',
  sure: '你确定吗？',
  yes: '是的',
  notSure: '不，下次吧。',
};

export const job = {
  job: 'Job：',
  quantity: '数量',
  update: '更新',
  device: '芯片名：',
  adapter: '适配器：',
  model: '机型：',
  operator: '操作员：',
  id: 'ID：',
};

export const reports = {
  job: 'Job：',
  title: '报表',
};
